// The browser's sound ends with the picture. Whether the caller stops the
// video, the video comes to its end or the player gives up, the browser stream
// made for that playback ends and its yt-dlp and ffmpeg are gone, even for a
// browser that has stopped reading (whose stream would otherwise wait on it
// for ever).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <regex>

#include "base/text.h"
#include "e2e/media_server.h"
#include "e2e/process_table.h"
#include "e2e/pty_session.h"
#include "e2e/terminal_bytes.h"
#include "platform/process.h"

namespace vidlark::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A browser on the link that takes the answer's first bytes and then stops
// reading, as a paused player does. Its receive buffer is small, so the
// server's writes to it are soon stuck.
class PausedBrowser {
 public:
  PausedBrowser(int port, const std::string& path) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                 ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size());
  }
  ~PausedBrowser() {
    if (fd_ >= 0) close(fd_);
  }
  PausedBrowser(const PausedBrowser&) = delete;
  PausedBrowser& operator=(const PausedBrowser&) = delete;

  /// Reads until a 200 head and some sound have come; false when that takes
  /// longer than limit or the server says otherwise.
  bool started(Clock::duration limit) {
    auto until = Clock::now() + limit;
    while (connected_ && Clock::now() < until) {
      auto end = got_.find("\r\n\r\n");
      if (end != std::string::npos) {
        if (!got_.starts_with("HTTP/1.1 200 OK\r\n")) return false;
        if (got_.size() >= end + 4 + 64) return true;
      }
      if (!readSome(until)) return false;
    }
    return false;
  }
  /// Reads the rest until the server closes; when it did, or nullopt when it
  /// is still open after limit.
  std::optional<Clock::time_point> closedAt(Clock::duration limit) {
    auto until = Clock::now() + limit;
    while (connected_ && Clock::now() < until)
      if (!readSome(until)) return Clock::now();
    return std::nullopt;
  }
  const std::string& received() const { return got_; }

 private:
  // Waits up to until for bytes; false once the connection has ended.
  bool readSome(Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 100))) <= 0) return true;
    char buf[16384];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string got_;
};

std::string ms(Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

class BrowserSoundEndsWithThePicture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = new MediaServer(1);
    // Ten minutes of sound, more than every buffer between the door's ffmpeg
    // and a paused browser holds, so the browser stream is still running when
    // the picture ends: "long" has 8 s of picture, "audio" none at all (the
    // player finds no format it takes; the browser does).
    const std::string sound = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=600 -c:a aac";
    auto made = platform::runToEnd(
        {"sh", "-c",
         "cd '" + media_->dir() + "' && mkdir -p long audio && ffmpeg -loglevel error -y -f lavfi -i "
             "testsrc2=size=320x240:rate=25:duration=8 " + sound +
             " -c:v libx264 -pix_fmt yuv420p -g 25 -map 0:v -map 1:a -f dash -seg_duration 1 long/manifest.mpd && "
             "ffmpeg -loglevel error -y " + sound + " -f dash -seg_duration 1 audio/manifest.mpd"});
    if (!made || !made->status.success()) throw std::runtime_error("making the clips failed: " + (made ? made->err : ""));
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }

  // Starts the door, plays url from the library and returns once the
  // now-playing line shows the browser link (port_ and token_).
  void play(const std::string& url) {
    std::string lib = libDir_.write("streams.json", "[{\"title\": \"test clip\", \"url\": \"" + url + "\"}]");
    door_ = std::make_unique<PtySession>(
        std::vector<std::string>{"-L"},
        std::vector<std::string>{"VIDLARK_SKIP_PROBE=1", "VIDLARK_LIBRARY_PATH=" + lib, "VIDLARK_AUDIO_PORT=0"});
    ASSERT_TRUE(door_->waitFor(kPrompt, 30s));
    std::smatch m;
    std::string log = door_->log();
    ASSERT_TRUE(std::regex_search(log, m, std::regex("advertise base http://localhost:([0-9]+)/a/"))) << log;
    port_ = std::stoi(m[1]);
    std::size_t from = door_->output().size();
    door_->write("l\r");
    ASSERT_TRUE(door_->waitFor("test clip", 30s, from));
    playFrom_ = door_->output().size();
    door_->write("1");
    static const std::regex link("/a/([0-9a-f]{16})\033");
    ASSERT_TRUE(eventually(
        [&] {
          std::string shown = door_->output(playFrom_);
          if (!std::regex_search(shown, m, link)) return false;
          token_ = m[1].str();
          return true;
        },
        120s))
        << "no browser link shown";
  }

  // The browser stream's yt-dlp and ffmpeg, by their arguments.
  std::vector<int> streamTools() const {
    std::vector<int> pids;
    for (const Child& c : childrenOf(door_->pid()))
      if (c.cmdline.find(" ba/b ") != std::string::npos || c.cmdline.find("libmp3lame") != std::string::npos)
        pids.push_back(c.pid);
    return pids;
  }

  // Waits until every one of pids has ended; when that was seen.
  static std::optional<Clock::time_point> goneAt(const std::vector<int>& pids) {
    if (!eventually([&] { return std::none_of(pids.begin(), pids.end(), alive); }, 30s)) return std::nullopt;
    return Clock::now();
  }

  // The link answers 404 now: it belonged to a playback that is over.
  int linkStatus() const {
    auto r = platform::runToEnd({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "30",
                                 strf("http://127.0.0.1:%d/a/%s", port_, token_.c_str())});
    return r ? std::atoi(r->out.c_str()) : 0;
  }

  void quit() {
    door_->write("q\r");
    auto st = door_->waitExit(60s);
    ASSERT_TRUE(st) << door_->log();
    EXPECT_EQ(st->code, 0);
    EXPECT_TRUE(eventually([] { return media_->processesUsing() == 0; })) << "a yt-dlp outlives its playback";
  }

  static inline MediaServer* media_ = nullptr;
  TempDir libDir_;
  std::unique_ptr<PtySession> door_;
  std::size_t playFrom_ = 0;
  int port_ = 0;
  std::string token_;
};

TEST_F(BrowserSoundEndsWithThePicture, WhenTheCallerStops) {
  ASSERT_NO_FATAL_FAILURE(play(media_->url("long/manifest.mpd")));
  PausedBrowser browser(port_, "/a/" + token_);
  ASSERT_TRUE(browser.started(60s)) << browser.received().substr(0, 80);
  const auto tools = streamTools();
  ASSERT_EQ(tools.size(), 2u) << "the browser stream's yt-dlp and ffmpeg";
  ASSERT_TRUE(door_->waitFor(kSixelFrame, 120s, playFrom_));

  std::size_t from = door_->output().size();
  const auto typed = Clock::now();
  door_->write("q");
  auto closed = browser.closedAt(30s);
  ASSERT_TRUE(closed) << "the browser's sound goes on after the stop key";
  auto gone = goneAt(tools);
  ASSERT_TRUE(gone) << "the browser stream's tools outlive the stop key";
  std::cout << "[ stop    ] browser stream closed " << ms(*closed - typed) << " and its tools gone " << ms(*gone - typed)
            << " after Q\n";
  EXPECT_LT(*closed - typed, 5s);
  EXPECT_LT(*gone - typed, 5s);
  // The connection closes before the line is written: wait for it.
  EXPECT_TRUE(door_->waitForLog("audio link closed: token=" + token_ + " streams=1")) << door_->log();
  ASSERT_TRUE(door_->waitFor(kPrompt, 60s, from));
  EXPECT_EQ(linkStatus(), 404);
  quit();
}

TEST_F(BrowserSoundEndsWithThePicture, WhenTheVideoEnds) {
  ASSERT_NO_FATAL_FAILURE(play(media_->url("long/manifest.mpd")));
  PausedBrowser browser(port_, "/a/" + token_);
  ASSERT_TRUE(browser.started(60s)) << browser.received().substr(0, 80);
  const auto tools = streamTools();
  ASSERT_EQ(tools.size(), 2u) << "the browser stream's yt-dlp and ffmpeg";
  auto frame = door_->waitFor(kSixelFrame, 120s, playFrom_);
  ASSERT_TRUE(frame);
  auto idle = door_->waitFor("NO SIGNAL", 120s, *frame);
  ASSERT_TRUE(idle) << door_->log();
  const auto ended = door_->arrivalOf(*idle);
  auto closed = browser.closedAt(30s);
  ASSERT_TRUE(closed) << "the browser's sound goes on after the video's end";
  auto gone = goneAt(tools);
  ASSERT_TRUE(gone) << "the browser stream's tools outlive the video";
  // The stream still ran when the picture ended (the paused browser held it):
  // the end of the playback ended it.
  EXPECT_TRUE(door_->waitForLog("audio link closed: token=" + token_ + " streams=1")) << door_->log();
  std::cout << "[ end     ] browser stream closed " << ms(*closed - ended) << " and its tools gone " << ms(*gone - ended)
            << " after the idle screen came back (negative: before)\n";
  EXPECT_LT(*closed - ended, 5s);
  EXPECT_LT(*gone - ended, 5s);
  EXPECT_EQ(linkStatus(), 404);
  quit();
}

TEST_F(BrowserSoundEndsWithThePicture, WhenThePlayerGivesUp) {
  ASSERT_NO_FATAL_FAILURE(play(media_->url("audio/manifest.mpd")));
  PausedBrowser browser(port_, "/a/" + token_);
  ASSERT_TRUE(browser.started(60s)) << browser.received().substr(0, 80);
  const auto tools = streamTools();
  ASSERT_EQ(tools.size(), 2u) << "the browser stream's yt-dlp and ffmpeg";
  // Five attempts with pauses between them, on a loaded machine.
  auto notice = door_->waitFor("press ENTER to continue", 180s, playFrom_);
  ASSERT_TRUE(notice) << door_->log();
  const auto failed = door_->arrivalOf(*notice);
  auto closed = browser.closedAt(30s);
  ASSERT_TRUE(closed) << "the browser's sound goes on after the player's error";
  auto gone = goneAt(tools);
  ASSERT_TRUE(gone) << "the browser stream's tools outlive the player's error";
  EXPECT_TRUE(door_->waitForLog("audio link closed: token=" + token_ + " streams=1")) << door_->log();
  std::cout << "[ error   ] browser stream closed " << ms(*closed - failed) << " and its tools gone " << ms(*gone - failed)
            << " after the error notice (negative: before)\n";
  EXPECT_LT(*closed - failed, 5s);
  EXPECT_LT(*gone - failed, 5s);
  std::size_t from = door_->output().size();
  door_->write("\r");
  ASSERT_TRUE(door_->waitFor(kPrompt, 60s, from));
  EXPECT_EQ(linkStatus(), 404);
  quit();
}

}  // namespace
}  // namespace vidlark::testing
