// Pause, seek and channel keys while a real clip plays: the built door on a
// pty, the real yt-dlp and ffmpeg, a 60-second DASH clip served on 127.0.0.1.
// The frames on the pty are decoded and matched against ffmpeg's own frames
// of the clip, so "where the picture is" is checked, not just that bytes flow.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>

#include "base/text.h"
#include "e2e/media_server.h"
#include "e2e/process_table.h"
#include "e2e/pty_session.h"
#include "e2e/terminal_bytes.h"
#include "platform/file.h"
#include "sixel/decoder.h"

namespace vidlark {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kFps = 5;
// Frames are compared at a quarter of their size each way: enough to tell
// testsrc2's moving pattern 0.2 s apart, small enough to keep all 300.
constexpr int kW = 440, kH = 320, kSmallW = kW / 4, kSmallH = kH / 4;
using Small = std::vector<float>;

Small shrink(const std::uint8_t* rgb) {
  Small s(static_cast<std::size_t>(kSmallW * kSmallH * 3), 0.f);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) s[((y / 4) * kSmallW + x / 4) * 3 + c] += rgb[(y * kW + x) * 3 + c] / 16.f;
  return s;
}

double distance(const Small& a, const Small& b) {
  double d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d += (a[i] - b[i]) * (a[i] - b[i]);
  return d / double(a.size());
}

// A python http.server over dir on port (0: any), its request log kept.
class LoggingServer {
 public:
  LoggingServer(const std::string& dir, int port)
      : LoggingServer({"python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", dir,
                       std::to_string(port)}) {}
  /// A server of the given command line that prints, as http.server does,
  /// "Serving HTTP on 127.0.0.1 port N (...) ..." once it listens.
  explicit LoggingServer(std::vector<std::string> argv) {
    platform::SpawnOptions o;
    o.argv = std::move(argv);
    o.stdoutMode = platform::StdoutMode::pipe;
    o.stderrMode = platform::StderrMode::capture;
    auto p = platform::Process::start(o);
    if (!p) throw std::runtime_error(p.error().message);
    proc_ = *p;
    out_ = std::make_unique<platform::HandleReader>(proc_->takeStdout());
    std::string text;
    std::uint8_t buf[256];
    while (text.find(") ...") == std::string::npos) {
      auto n = out_->read(buf);
      if (!n) throw std::runtime_error("http server did not start: " + text + proc_->stderrText());
      text.append(reinterpret_cast<const char*>(buf), *n);
    }
    port_ = std::stoi(text.substr(text.find(" port ") + 6));
  }
  ~LoggingServer() { stop(); }
  void stop() {
    proc_->kill();
    proc_->wait();
  }
  int port() const { return port_; }
  std::string url(const std::string& path = "manifest.mpd") const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }
  /// The request lines logged so far.
  std::string requests() const { return proc_->stderrText(); }

  /// Live processes whose command line names this server.
  int processesUsing() const {
    int n = 0;
    const std::string prefix = url("");
    std::error_code ec;
    for (auto& e : fs::directory_iterator("/proc", ec)) {
      int pid = std::atoi(e.path().filename().c_str());
      if (pid > 0 && pid != proc_->pid() && testing::readProc(pid, "cmdline").find(prefix) != std::string::npos) ++n;
    }
    return n;
  }

 private:
  std::shared_ptr<platform::Process> proc_;
  std::unique_ptr<platform::HandleReader> out_;
  int port_ = 0;
};

class ControlsEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = new testing::MediaServer(60);
    // ffmpeg's own frames of the clip, as the door's ffmpeg makes them.
    auto ref = platform::runToEnd({"sh", "-c",
                                   "ffmpeg -loglevel error -i '" + media_->dir() +
                                       "/manifest.mpd' -an -vf fps=5,scale=440:320:flags=bicubic -f rawvideo "
                                       "-pix_fmt rgb24 pipe:1"});
    ASSERT_TRUE(ref && ref->status.success());
    const std::size_t frame = std::size_t{kW} * kH * 3;
    for (std::size_t at = 0; at + frame <= ref->out.size(); at += frame)
      refs_.push_back(shrink(reinterpret_cast<const std::uint8_t*>(ref->out.data() + at)));
    ASSERT_GE(refs_.size(), 295u);
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
    refs_.clear();
  }

  void TearDown() override {
    // No tool of any playback may outlive it, and no temporary file is left.
    auto until = std::chrono::steady_clock::now() + 30s;
    while (media_->processesUsing() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(media_->processesUsing(), 0);
    if (door_) {
      door_->write("q\r");
      EXPECT_TRUE(door_->waitExit(60s));
      std::vector<std::string> left;
      for (auto& e : fs::recursive_directory_iterator(door_->tmp().path()))
        if (!e.path().filename().string().starts_with("vidlark.log") && !fs::is_directory(e.path()))
          left.push_back(e.path().string());
      EXPECT_TRUE(left.empty()) << left.front();
    }
  }

  // The door on a pty with a library of the given (title, url) entries.
  void startDoor(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string lib = home_.file("streams.json");
    std::ofstream f(lib);
    f << "[";
    for (std::size_t i = 0; i < entries.size(); ++i)
      f << (i ? "," : "") << "{\"title\": \"" << entries[i].first << "\", \"url\": \"" << entries[i].second << "\"}";
    f << "]";
    f.close();
    door_ = std::make_unique<testing::PtySession>(
        std::vector<std::string>{"-L"},
        std::vector<std::string>{"VIDLARK_SKIP_PROBE=1", "VIDLARK_LIBRARY_PATH=" + lib});
    ASSERT_TRUE(door_->waitFor(testing::kPrompt, 60s));
  }

  // Picks library entry n (1-based) and waits for its first frame.
  void play(int n) {
    std::size_t from = door_->output().size();
    door_->write("l\r");
    ASSERT_TRUE(door_->waitFor("STREAM LIBRARY", 30s, from));
    from = door_->output().size();
    door_->write(std::to_string(n));
    ASSERT_TRUE(door_->waitFor(testing::kSixelFrame, 60s, from)) << door_->log();
  }

  // Offsets of the frames that start at or after from.
  std::vector<std::size_t> frames(std::size_t from = 0, std::size_t to = std::string::npos) {
    const std::string out = door_->output();
    std::vector<std::size_t> at;
    for (auto p = out.find(testing::kSixelFrame, from); p != std::string::npos && p < to;
         p = out.find(testing::kSixelFrame, p + 1))
      at.push_back(p);
    return at;
  }

  // Waits until at least n frames start at or after from.
  bool waitFrames(std::size_t n, std::size_t from, std::chrono::seconds limit = 60s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (frames(from).size() >= n) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The clip's frame number (at 5 a second) that the frame at offset shows.
  int frameNumber(std::size_t offset) {
    const std::size_t start = offset + std::string_view("\033[3;9H").size();
    // The frame may still be coming in.
    auto end = door_->waitFor("\033\\", 30s, start);
    EXPECT_TRUE(end);
    if (!end) return -1;
    const std::string out = door_->output();
    auto img = sixel::decode(std::string_view(out).substr(start, *end + 2 - start));
    EXPECT_TRUE(img) << (img ? "" : img.error().message);
    if (!img || img->width != kW || img->height != kH) return -1;
    Small s = shrink(img->rgb.data());
    int best = -1;
    double bestD = 1e300;
    for (std::size_t i = 0; i < refs_.size(); ++i)
      if (double d = distance(s, refs_[i]); d < bestD) {
        bestD = d;
        best = static_cast<int>(i);
      }
    return best;
  }

  // Waits until the log holds needle at least n times.
  bool waitLogCount(const std::string& needle, std::size_t n, std::chrono::seconds limit = 60s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const std::string log = door_->log();
      std::size_t count = 0;
      for (auto p = log.find(needle); p != std::string::npos; p = log.find(needle, p + 1)) ++count;
      if (count >= n) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // A stop key, and the idle TV after it.
  void stopPlayback() {
    const std::size_t from = door_->output().size();
    door_->write("q");
    ASSERT_TRUE(door_->waitFor("NO SIGNAL", 30s, from)) << door_->log();
  }

  static long cpuTicks(int pid) {
    std::string s = testing::readProc(pid, "stat");
    auto close = s.rfind(')');
    std::istringstream in(s.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; in >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) {
        stime = std::stol(field);
        break;
      }
    }
    return utime + stime;
  }

  static inline testing::MediaServer* media_ = nullptr;
  static inline std::vector<Small> refs_;
  testing::TempDir home_;
  std::unique_ptr<testing::PtySession> door_;
};

TEST_F(ControlsEndToEnd, ReferenceFramesTellNeighboursApart) {
  // The matching below relies on it: each frame is nearer itself than its
  // neighbours by a wide margin.
  for (std::size_t i = 1; i + 1 < refs_.size(); i += 37) {
    EXPECT_GT(distance(refs_[i], refs_[i - 1]), 1.0) << i;
    EXPECT_GT(distance(refs_[i], refs_[i + 1]), 1.0) << i;
  }
}

TEST_F(ControlsEndToEnd, PauseHoldsThePictureAndResumeGoesOnWithTheNextFrame) {
  startDoor({{"clip", media_->url()}});
  play(1);
  ASSERT_TRUE(waitFrames(10, 0));
  const std::size_t beforeSpace = door_->output().size();
  door_->write(" ");
  auto paused = door_->waitFor("PAUSED", 30s, beforeSpace);
  ASSERT_TRUE(paused) << door_->log();
  // At most the frame being written when the key came in.
  EXPECT_LE(frames(beforeSpace).size(), 1u);
  const long cpu0 = cpuTicks(door_->pid());
  const std::size_t whilePaused = door_->output().size();
  std::this_thread::sleep_for(5s);  // nothing is to happen: there is no event to wait for
  const long cpu1 = cpuTicks(door_->pid());
  EXPECT_TRUE(frames(whilePaused).empty()) << "frames while paused";
  std::printf("door CPU while paused: %ld ticks of %ld/s over 5 s\n", cpu1 - cpu0, sysconf(_SC_CLK_TCK));
  RecordProperty("pausedCpuTicksPer5s", std::to_string(cpu1 - cpu0));

  auto shown = frames(0, whilePaused);
  const int last = frameNumber(shown.back());
  const std::size_t beforeResume = door_->output().size();
  door_->write(" ");
  ASSERT_TRUE(waitFrames(2, beforeResume)) << door_->log();
  EXPECT_EQ(frameNumber(frames(beforeResume).front()), last + 1);
  EXPECT_EQ(frameNumber(frames(beforeResume)[1]), last + 2);
  // A stop key still ends it at once.
  const std::size_t beforeStop = door_->output().size();
  door_->write("q");
  EXPECT_TRUE(door_->waitFor("NO SIGNAL", 30s, beforeStop));
}

TEST_F(ControlsEndToEnd, SeekForwardShowsAFrameTenSecondsOn) {
  startDoor({{"clip", media_->url()}});
  play(1);
  ASSERT_TRUE(waitFrames(8, 0));
  const std::size_t beforeKey = door_->output().size();
  const int at = frameNumber(frames(0).back());
  door_->write("\033[C");
  ASSERT_TRUE(door_->waitForLog("player: seek to", 30s)) << door_->log();
  // The seek goes from the frame shown when the key was read: the one the
  // test last saw or, on a busy machine, one shown after it.
  const std::string log = door_->log();
  const double target = std::stod(log.substr(log.find("player: seek to ") + 16));
  const int from = static_cast<int>(std::lround((target - 10) * kFps));
  EXPECT_GE(from, at);
  EXPECT_LE(from, at + 2 * kFps) << "the key was read two seconds late";
  // Frames of the old stretch may still come in until the key is read, and
  // the one being written then (the position is that of the last frame
  // written whole); the first one far from them is the seek's.
  ASSERT_TRUE(waitFrames(1, beforeKey));
  int first = -1;
  auto until = std::chrono::steady_clock::now() + 60s;
  std::size_t seen = 0;
  while (first < 0 && std::chrono::steady_clock::now() < until) {
    auto f = frames(beforeKey);
    for (; seen < f.size(); ++seen) {
      int n = frameNumber(f[seen]);
      if (n > from + kFps) {
        first = n;
        break;
      }
      EXPECT_LE(n, from + 1) << "a frame between the seek's start and its target";
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(first, 0) << door_->log();
  // From the keyframe before the target (keyframes every second) up to the
  // target.
  std::printf("seek from frame %d (test saw %d) to %.1f s; first frame shown %d\n", from, at, target, first);
  EXPECT_GE(first / double(kFps), target - 1.01);
  EXPECT_LE(first / double(kFps), target + 0.01);
  EXPECT_NE(door_->log().find(strf("from %.1f s", target)), std::string::npos) << door_->log();
  stopPlayback();
}

TEST_F(ControlsEndToEnd, ChannelKeysDuringPlaybackStartTheNeighbouringEntries) {
  startDoor({{"first", media_->url() + "?one"}, {"second", media_->url() + "?two"}, {"third", media_->url() + "?three"}});
  play(2);
  ASSERT_TRUE(waitLogCount("player: first frame", 1));
  // Each key once the entry before has shown a frame: keys typed ahead of a
  // channel change are dropped, as at the prompt.
  const std::size_t beforeDown = door_->output().size();
  door_->write("\033[B");
  ASSERT_TRUE(waitLogCount("player: first frame", 2)) << door_->log();
  const std::size_t beforeUp = door_->output().size();
  door_->write("\033[A");
  ASSERT_TRUE(waitLogCount("player: first frame", 3)) << door_->log();
  ASSERT_TRUE(door_->waitFor(testing::kSixelFrame, 30s, beforeUp));
  stopPlayback();
  const std::string log = door_->log();
  const std::string base = "playback: \"" + media_->url();
  const auto second = log.find(base + "?two\", title \"second\"");
  const auto third = log.find(base + "?three\", title \"third\"", second);
  const auto secondAgain = log.find(base + "?two\", title \"second\"", third);
  EXPECT_NE(secondAgain, std::string::npos) << log;
  EXPECT_EQ(log.find(base + "?one"), std::string::npos);
  // Straight on: no idle TV between them, and the next entry's title on the
  // now-playing line.
  const std::string out = door_->output();
  EXPECT_EQ(out.substr(beforeDown, out.rfind("NO SIGNAL") - beforeDown).find("NO SIGNAL"), std::string::npos);
  EXPECT_NE(out.find("third", beforeDown), std::string::npos);
  EXPECT_NE(out.find("second", beforeUp), std::string::npos);
  // The library's titles are shown; no lookup of the tools' name for the clip.
  EXPECT_EQ(log.find("probing:"), std::string::npos);
}

TEST_F(ControlsEndToEnd, ProgressClockAdvancesWithThePicture) {
  startDoor({{"clip", media_->url()}});
  play(1);
  const std::size_t start = frames(0).front();
  const std::regex clock("\033\\[97m(\\d\\d):(\\d\\d)");
  std::vector<std::pair<std::size_t, int>> ticks;  // (offset, seconds)
  std::string out;
  // The clock is drawn about once a second of wall time. Wait for five of
  // them, not for a number of frames: a picture that stalls and then catches
  // up shows its frames in less time than they last.
  for (auto until = std::chrono::steady_clock::now() + 90s; ticks.size() < 5 && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(50ms)) {
    out = door_->output();
    ticks.clear();
    for (auto it = std::sregex_iterator(out.begin() + long(start), out.end(), clock); it != std::sregex_iterator(); ++it)
      ticks.emplace_back(start + std::size_t(it->position()), std::stoi((*it)[1]) * 60 + std::stoi((*it)[2]));
  }
  ASSERT_GE(ticks.size(), 5u) << quote(out.substr(start, 2000)) << door_->log();
  int rises = 0;
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    EXPECT_GE(ticks[i].second, ticks[i - 1].second);
    EXPECT_LE(ticks[i].second, ticks[i - 1].second + 2) << "about once a second";
    if (ticks[i].second > ticks[i - 1].second) ++rises;
  }
  EXPECT_GE(rises, 3);
  // Each clock agrees with the picture above it within a second.
  for (auto [offset, seconds] : ticks) {
    auto before = frames(0, offset);
    if (before.empty()) continue;
    const double shown = frameNumber(before.back()) / double(kFps);
    EXPECT_NEAR(seconds, shown, 1.01) << "at output offset " << offset;
  }
  stopPlayback();
}

TEST_F(ControlsEndToEnd, PauseOutlastingTheSourceServerThenResume) {
  // A server of its own: it is stopped during the pause and a new one takes
  // its port. Its request log also shows what a seek fetches.
  auto server = std::make_unique<LoggingServer>(media_->dir(), 0);
  const int port = server->port();
  const std::string url = server->url();
  startDoor({{"clip", url}});
  play(1);
  ASSERT_TRUE(waitFrames(10, 0));
  const std::size_t beforeSpace = door_->output().size();
  door_->write(" ");
  ASSERT_TRUE(door_->waitFor("PAUSED", 30s, beforeSpace));
  const std::size_t whilePaused = door_->output().size();
  server->stop();
  std::this_thread::sleep_for(3s);  // the pause outlasts the server: no event to wait for
  server = std::make_unique<LoggingServer>(media_->dir(), port);
  const int last = frameNumber(frames(0, whilePaused).back());
  const std::size_t beforeResume = door_->output().size();
  door_->write(" ");
  ASSERT_TRUE(waitFrames(3, beforeResume)) << door_->log();
  const int next = frameNumber(frames(beforeResume).front());
  // Where it left off: the next frame, or (when the tools were started again
  // from there) the keyframe before it.
  EXPECT_GE(next, last + 1 - kFps);
  EXPECT_LE(next, last + 1);
  EXPECT_EQ(frameNumber(frames(beforeResume)[2]), next + 2);

  // A seek to the middle of the clip: what does it fetch?
  const std::size_t beforeSeek = door_->output().size();
  const std::string before = server->requests();
  const int at = frameNumber(frames(0).back());
  // Right keys in a row to about the middle: one pipeline, at the last target.
  for (int i = 0; i < std::max(1, (150 - at + 25) / 50); ++i) door_->write("\033[C");
  ASSERT_TRUE(door_->waitForLog("player: seek to", 30s));
  ASSERT_TRUE(waitFrames(15, beforeSeek)) << door_->log();
  const std::string fetched = server->requests().substr(before.size());
  int segments = 0;
  for (auto p = fetched.find(".m4s"); p != std::string::npos; p = fetched.find(".m4s", p + 1)) ++segments;
  std::printf("a seek from %.1f s fetched %d segment files:\n%s\n", at / double(kFps), segments, fetched.c_str());
  RecordProperty("seekSegmentsFetched", std::to_string(segments));
  const std::size_t beforeStop = door_->output().size();
  door_->write("q");
  ASSERT_TRUE(door_->waitFor("NO SIGNAL", 30s, beforeStop));
  auto until = std::chrono::steady_clock::now() + 30s;
  while (server->processesUsing() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server->processesUsing(), 0);
}

// An HTTP server on 127.0.0.1 that sends at most rate bytes a second, as
// video hosts do, and gives up on a connection it could not send to for
// idleSeconds, as servers with a send timeout do with a client that stopped
// reading. argv: dir port idleSeconds rate ranges, where ranges is "1" when
// it serves byte ranges and "0" when it answers every request with the whole
// file.
constexpr const char* kIdleDropServer = R"PY(
import http.server, os, re, socket, sys, time
root, port, idle, rate = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
ranges = sys.argv[5] == "1"

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = idle

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)

    def do_GET(self):
        name = os.path.basename(self.path.split("?")[0])
        path = os.path.join(root, name)
        if not name or not os.path.isfile(path):
            self.send_error(404)
            return
        size = os.path.getsize(path)
        start, end = 0, size - 1
        m = ranges and re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if m:
            start = int(m.group(1))
            if m.group(2):
                end = min(end, int(m.group(2)))
            if start > end:
                self.send_error(416)
                return
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        else:
            self.send_response(200)
        self.send_header("Content-Length", str(end - start + 1))
        self.send_header("Accept-Ranges", "bytes" if ranges else "none")
        self.end_headers()
        with open(path, "rb") as f:
            f.seek(start)
            left = end - start + 1
            began, sent = time.monotonic(), 0
            while left > 0:
                chunk = f.read(min(left, 16384))
                try:
                    self.wfile.write(chunk)
                except socket.timeout:
                    self.log_message("dropped idle connection at byte %d of %s", f.tell() - len(chunk), name)
                    self.close_connection = True
                    return
                except OSError as e:
                    self.log_message("connection lost at byte %d of %s (%s)", f.tell() - len(chunk), name, e)
                    self.close_connection = True
                    return
                left -= len(chunk)
                sent += len(chunk)
                ahead = began + sent / rate - time.monotonic()
                if ahead > 0:
                    time.sleep(ahead)

server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
bound = server.server_address[1]
print("Serving HTTP on 127.0.0.1 port %d (http://127.0.0.1:%d/) ..." % (bound, bound), flush=True)
server.serve_forever()
)PY";

// Ways the video's download dies while the picture is paused.
enum class Drop {
  killYtdlp,   // the video's yt-dlp is killed
  serverBlip,  // the source server goes away and a new one takes its port
  idleServer,  // the server drops the stalled connection of a single-file download
  idleServerNoRanges,  // the same, from a server that cannot resume a download part-way
};

struct DropCase {
  const char* name;
  Drop how;
  bool restarts;  // the door must start the tools again: the old ones are gone
  // The longest wait for a frame after the resume: a restart is a start of
  // yt-dlp and ffmpeg, seconds on a loaded machine.
  std::chrono::seconds maxStall;
};

class PauseDropEndToEnd : public ControlsEndToEnd, public ::testing::WithParamInterface<DropCase> {
 protected:
  // The video's yt-dlp: the door's child that names the clip's URL.
  int ytdlpOf(const std::string& url) {
    for (const testing::Child& c : testing::childrenOf(door_->pid()))
      if (c.cmdline.find(url) != std::string::npos) return c.pid;
    return 0;
  }

  // The clip's frame numbers of the frames from offset on, decoded until one
  // shows frame `until` or later (or the limit runs out).
  std::vector<int> framesUntil(std::size_t from, int until, std::chrono::seconds limit) {
    std::vector<int> seq;
    auto end = std::chrono::steady_clock::now() + limit;
    std::size_t seen = 0;
    while (std::chrono::steady_clock::now() < end) {
      auto f = frames(from);
      for (; seen < f.size(); ++seen) {
        seq.push_back(frameNumber(f[seen]));
        if (seq.back() >= until) return seq;
      }
      std::this_thread::sleep_for(20ms);
    }
    return seq;
  }

  testing::TempDir single_;
};

TEST_P(PauseDropEndToEnd, ResumeGoesOnFromThePausedMoment) {
  const DropCase& c = GetParam();
  std::unique_ptr<LoggingServer> server;
  std::string url;
  const bool idle = c.how == Drop::idleServer || c.how == Drop::idleServerNoRanges;
  if (idle) {
    // The clip's picture as one file that the download reads from a single
    // connection, held open through the pause. Encoded without loss, its
    // frames are those of the clip; and a second of it is large enough that
    // the buffers between server and door hold only seconds of it.
    auto made = platform::runToEnd(
        {"sh", "-c",
         "cd '" + single_.path() + "' && ffmpeg -loglevel error -i '" + media_->dir() +
             "/manifest.mpd' -map 0:v -c:v libx264 -qp 0 -preset ultrafast -g 25 -pix_fmt yuv420p "
             "-movflags +faststart video.mp4"});
    ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error().message);
    std::ofstream(single_.file("single.mpd"))
        << "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
           "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" mediaPresentationDuration=\"PT60S\" "
           "minBufferTime=\"PT2S\"><Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" "
           "codecs=\"avc1.64000d\" width=\"320\" height=\"240\" bandwidth=\"300000\">"
           "<BaseURL>video.mp4</BaseURL></Representation></AdaptationSet></Period></MPD>\n";
    // Twice the picture's rate: ahead of the playback, slow enough that the
    // socket buffers take seconds to fill during the pause. yt-dlp reads
    // about a second of the transfer at a time and writes it out before it
    // reads again, two seconds of picture here: the idle limit is well past
    // that, so only the pause trips it.
    const auto bytes = fs::file_size(single_.file("video.mp4"));
    server = std::make_unique<LoggingServer>(std::vector<std::string>{
        "python3", "-u", "-c", kIdleDropServer, single_.path(), "0", "6", std::to_string(bytes / 60 * 2),
        c.how == Drop::idleServer ? "1" : "0"});
    url = server->url("single.mpd");
  } else {
    server = std::make_unique<LoggingServer>(media_->dir(), 0);
    url = server->url();
  }
  const int port = server->port();
  startDoor({{"clip", url}});
  play(1);
  ASSERT_TRUE(waitFrames(10, 0));
  const std::size_t beforeSpace = door_->output().size();
  door_->write(" ");
  ASSERT_TRUE(door_->waitFor("PAUSED", 30s, beforeSpace)) << door_->log();
  const std::size_t whilePaused = door_->output().size();

  switch (c.how) {
    case Drop::killYtdlp: {
      const int yt = ytdlpOf(url);
      ASSERT_GT(yt, 0) << "no yt-dlp among the door's children";
      ASSERT_EQ(::kill(yt, SIGKILL), 0);
      ASSERT_TRUE(testing::eventually([&] { return !testing::alive(yt); }));
      break;
    }
    case Drop::serverBlip:
      server->stop();
      std::this_thread::sleep_for(3s);  // the server is away this long: no event to wait for
      server = std::make_unique<LoggingServer>(media_->dir(), port);
      break;
    case Drop::idleServer:
    case Drop::idleServerNoRanges:
      ASSERT_TRUE(testing::eventually([&] { return server->requests().find("dropped idle") != std::string::npos; },
                                      60s))
          << server->requests();
      break;
  }

  const int last = frameNumber(frames(0, whilePaused).back());
  // Five more seconds of the clip after the paused moment, and after the
  // point where the dropped connection broke off.
  int until = last + 5 * kFps;
  if (idle) {
    const std::string log = server->requests();
    const auto at = log.find("dropped idle connection at byte ");
    const double broke = std::stod(log.substr(at + 32)) / double(fs::file_size(single_.file("video.mp4")));
    until = std::max(until, int(broke * 60 * kFps) + 5 * kFps);
  }
  const std::size_t beforeResume = door_->output().size();
  const auto resumed = std::chrono::steady_clock::now();
  door_->write(" ");
  const std::vector<int> seq = framesUntil(beforeResume, until, c.maxStall + 60s);
  auto stall = std::chrono::steady_clock::duration::zero();
  {
    auto previous = resumed;
    for (std::size_t offset : frames(beforeResume)) {
      const auto at = door_->arrivalOf(offset);
      if (at == std::chrono::steady_clock::time_point::max()) break;
      stall = std::max(stall, at - previous);
      previous = at;
    }
  }
  const auto stallMs = std::chrono::duration_cast<std::chrono::milliseconds>(stall).count();
  std::string shown;
  for (int n : seq) shown += std::to_string(n) + " ";
  std::string playerLog;
  {
    std::istringstream lines(door_->log());
    for (std::string line; std::getline(lines, line);)
      if (line.find("player:") != std::string::npos || line.find("pipeline:") != std::string::npos ||
          line.find("stderr:") != std::string::npos)
        playerLog += line.substr(0, 240) + "\n";
  }
  std::printf("%s: paused at frame %d; after the resume: %s\nlongest wait for a frame: %lld ms\nthe server's log:\n%s"
              "the door's log:\n%s",
              c.name, last, shown.c_str(), static_cast<long long>(stallMs), server->requests().c_str(),
              playerLog.c_str());
  RecordProperty("longestWaitForAFrameMs", std::to_string(stallMs));
  ASSERT_FALSE(seq.empty()) << door_->log();
  EXPECT_GE(seq.back(), until) << shown << "\n" << door_->log();
  EXPECT_LE(stall, c.maxStall) << stallMs << " ms without a frame\n" << door_->log();
  // The paused moment: the next frame, or (tools started again from there)
  // a frame of the second before it, as the restart begins at a keyframe.
  EXPECT_GE(seq.front(), last + 1 - kFps) << shown;
  EXPECT_LE(seq.front(), last + 1) << shown;
  // No part of the clip is lost: each frame is the next one, or a step back
  // of at most a second where the tools start again.
  for (std::size_t i = 1; i < seq.size(); ++i) {
    EXPECT_LE(seq[i], seq[i - 1] + 1) << "a gap at " << i << ": " << shown;
    EXPECT_GE(seq[i], seq[i - 1] - kFps) << "a jump back at " << i << ": " << shown;
  }
  const std::string log = door_->log();
  const std::string restart = "player: the tools ended during a pause; starting again at";
  if (c.restarts) {
    EXPECT_NE(log.find(restart), std::string::npos) << log;
    EXPECT_NE(log.find(" from ", log.find(restart)), std::string::npos) << "no pipeline after the restart\n" << log;
  }
  EXPECT_EQ(log.find("attempt 2/"), std::string::npos) << log;

  stopPlayback();
  EXPECT_TRUE(testing::eventually([&] { return server->processesUsing() == 0; }, 30s));
  EXPECT_TRUE(testing::eventually([&] { return testing::descendantsOf(door_->pid()).empty(); }, 30s));
  EXPECT_TRUE(testing::workEntries(door_->tmp().path()).empty());
}

INSTANTIATE_TEST_SUITE_P(ControlsPauseDrops, PauseDropEndToEnd,
                         ::testing::Values(DropCase{"killYtdlp", Drop::killYtdlp, true, 20s},
                                           DropCase{"serverBlip", Drop::serverBlip, false, 20s},
                                           // yt-dlp takes up the download again from where it broke off.
                                           DropCase{"idleServer", Drop::idleServer, false, 20s},
                                           // yt-dlp, asking to go on, gets the whole file and writes it
                                           // all again into its output, where ffmpeg finds no picture
                                           // in it; the door starts again only once that copy has
                                           // ended: the file's transfer time (30 s at twice the
                                           // picture's rate), then a restart.
                                           DropCase{"idleServerNoRanges", Drop::idleServerNoRanges, true, 60s}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vidlark
