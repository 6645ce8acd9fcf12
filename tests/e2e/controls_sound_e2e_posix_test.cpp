// The sound follows the caller's pause: the built door on a pty, the real
// yt-dlp and ffmpeg playing a minute-long DASH clip from 127.0.0.1. For a
// scripted SyncTERM the pause flushes the audio channel and queues nothing
// until Space again; for a terminal without audio the browser stream sends
// nothing while paused and goes on, on the same connection, after.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <mutex>
#include <regex>
#include <thread>

#include "base/text.h"
#include "e2e/media_server.h"
#include "e2e/process_table.h"
#include "e2e/pty_session.h"
#include "e2e/scripted_syncterm.h"
#include "e2e/terminal_bytes.h"

namespace vidlark::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLoadBlob = "SyncTERM:A;LoadBlob;";

// A browser that reads everything the link sends, as a playing one does.
class ListeningBrowser {
 public:
  ListeningBrowser(int port, const std::string& path) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
      closed_ = true;
      return;
    }
    thread_ = std::thread([this] {
      char buf[4096];
      while (on_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        std::lock_guard lk(mu_);
        if (n <= 0) {
          closed_ = true;
          return;
        }
        got_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  ~ListeningBrowser() {
    on_ = false;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  ListeningBrowser(const ListeningBrowser&) = delete;
  ListeningBrowser& operator=(const ListeningBrowser&) = delete;

  std::size_t received() const {
    std::lock_guard lk(mu_);
    return got_.size();
  }
  /// The bytes of MP3 received: the chunked answer's whole chunks, without
  /// the head and the chunk framing.
  std::size_t bodyBytes() const {
    std::lock_guard lk(mu_);
    std::size_t at = got_.find("\r\n\r\n"), body = 0;
    if (at == std::string::npos) return 0;
    for (at += 4;;) {
      auto eol = got_.find("\r\n", at);
      if (eol == std::string::npos) return body;
      std::size_t len = std::stoul(got_.substr(at, eol - at), nullptr, 16);
      if (eol + 2 + len + 2 > got_.size()) return body;
      body += len;
      at = eol + 2 + len + 2;
    }
  }
  bool closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }

 private:
  int fd_ = -1;
  std::atomic<bool> on_{true};
  mutable std::mutex mu_;
  std::string got_;
  bool closed_ = false;
  std::thread thread_;
};

// The door's tools whose command line holds marker (the audio download's
// format selector tells it from the picture's).
int toolsWith(const PtySession& door, const std::string& marker) {
  int n = 0;
  for (const Child& c : childrenOf(door.pid())) n += c.cmdline.find(marker) != std::string::npos;
  return n;
}

class ControlsSound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { media_ = new MediaServer(60); }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }

  // Starts the door, opens the library and picks the clip; the offset where
  // the playback began.
  std::size_t play(std::vector<std::string> env, const std::string& reports, const std::string& url = media_->url()) {
    std::string lib = libDir_.write("streams.json", "[{\"title\": \"test clip\", \"url\": \"" + url + "\"}]");
    env.push_back("VIDLARK_LIBRARY_PATH=" + lib);
    door_ = std::make_unique<PtySession>(std::vector<std::string>{"-L"}, env);
    if (reports.empty()) EXPECT_TRUE(door_->waitFor(kPrompt, 30s));
    else answerProbes(*door_, reports, false);
    std::size_t from = door_->output().size();
    door_->write("l\r");
    EXPECT_TRUE(door_->waitFor("test clip", 30s, from));
    from = door_->output().size();
    door_->write("1");
    return from;
  }

  // Stops the playback with Q and leaves the door; nothing of it is left.
  void quit() {
    std::size_t from = door_->output().size();
    door_->write("q");
    EXPECT_TRUE(door_->waitFor(kPrompt, 60s, from)) << door_->log();
    door_->write("q\r");
    auto st = door_->waitExit(60s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, 0);
    EXPECT_TRUE(eventually([] { return media_->processesUsing() == 0; }, 30s)) << "a tool outlives the door";
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(door_->tmp().path(), ec))
      EXPECT_FALSE(e.path().filename().string().starts_with("vidlark-")) << e.path();
  }

  static inline MediaServer* media_ = nullptr;
  TempDir libDir_;
  std::unique_ptr<PtySession> door_;
};

TEST_F(ControlsSound, SyncTermPauseFlushesAndQueuesNothingUntilSpace) {
  const std::size_t from = play({}, wavOnlyReports());
  // Ten frames at 5 a second: the picture is two seconds in, and the sound
  // well under way.
  auto seen = door_->waitFor(kSixelFrame, 120s, from);
  for (int i = 0; i < 9 && seen; ++i) seen = door_->waitFor(kSixelFrame, 60s, *seen + 1);
  ASSERT_TRUE(seen) << door_->log();
  ASSERT_TRUE(door_->waitFor(kLoadBlob, 60s, from)) << door_->log();

  const std::size_t beforePause = door_->output().size();
  const auto typed = Clock::now();
  door_->write(" ");
  auto flush = door_->waitFor(kFlush, 30s, beforePause);
  ASSERT_TRUE(flush) << "no Flush at the pause\n" << door_->log();
  std::cout << "[ pause    ] Flush "
            << std::chrono::duration_cast<std::chrono::milliseconds>(door_->arrivalOf(*flush) - typed).count()
            << " ms after Space\n";
  EXPECT_TRUE(door_->waitForLog("audio: paused", 30s)) << door_->log();
  EXPECT_TRUE(eventually([&] { return toolsWith(*door_, "bestaudio/best") == 0; }, 30s))
      << "the sound's tools run on while paused";
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(door_->output(*flush).find(kLoadBlob), std::string::npos) << "a segment was queued while paused";

  const std::size_t beforeResume = door_->output().size();
  const auto resumedAt = Clock::now();
  door_->write(" ");
  auto resumed = door_->waitFor(kLoadBlob, 120s, beforeResume);
  ASSERT_TRUE(resumed) << "no sound after Space\n" << door_->log();
  auto frame = door_->waitFor(kSixelFrame, 60s, beforeResume);
  ASSERT_TRUE(frame) << "no picture after Space\n" << door_->log();
  // The sound needs a new download first; the picture waits for it, so the
  // two go on together.
  EXPECT_TRUE(door_->waitForLog("player: going on with the sound after ", 30s)) << door_->log();
  EXPECT_TRUE(door_->waitForLog("audio: going on with the picture after ", 30s)) << door_->log();
  auto ms = [&](Clock::time_point t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t - resumedAt).count(); };
  std::cout << "[ resume   ] first segment " << ms(door_->arrivalOf(*resumed)) << " ms after Space, first frame "
            << ms(door_->arrivalOf(*frame)) << " ms\n";
  std::smatch m;
  const std::string log = door_->log();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("audio: playing from ([0-9.]+) s"))) << log;
  EXPECT_GE(std::stod(m[1]), 1.5) << "the sound goes on from where the picture stopped";
  quit();
}

TEST_F(ControlsSound, BrowserStreamSendsNothingWhilePaused) {
  // Ten minutes of sound under a minute of picture: more than every buffer
  // between the door's ffmpeg and the browser holds, so the stream is still
  // running at the pause (the minute-long clip's sound is all sent within
  // seconds, and a browser plays what it has). The picture must outlast the
  // sound's restart after Space, which took over 18 s on a heavily loaded
  // machine: the browser stream ends with the picture.
  auto made = platform::runToEnd(
      {"sh", "-c",
       "cd '" + media_->dir() + "' && mkdir -p long && ffmpeg -loglevel error -y -f lavfi -i "
       "testsrc2=size=320x240:rate=25:duration=60 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=600 "
       "-c:a aac -c:v libx264 -pix_fmt yuv420p -g 25 -map 0:v -map 1:a -f dash -seg_duration 1 long/manifest.mpd"});
  ASSERT_TRUE(made && made->status.success());
  const std::size_t from = play({"VIDLARK_SKIP_PROBE=1", "VIDLARK_AUDIO_PORT=0"}, "", media_->url("long/manifest.mpd"));
  std::smatch m;
  std::string shown;  // m points into it
  static const std::regex link("http://localhost:([0-9]+)/a/([0-9a-f]{16})\033");
  ASSERT_TRUE(eventually(
      [&] {
        shown = door_->output(from);
        return std::regex_search(shown, m, link);
      },
      120s))
      << "no browser link shown";
  const int port = std::stoi(m[1]);
  const std::string token = m[2];
  ListeningBrowser browser(port, "/a/" + token);
  ASSERT_TRUE(eventually([&] { return browser.received() > 16384; }, 120s)) << door_->log();
  // Ten frames: the picture is two seconds in.
  auto seen = door_->waitFor(kSixelFrame, 120s, from);
  for (int i = 0; i < 9 && seen; ++i) seen = door_->waitFor(kSixelFrame, 60s, *seen + 1);
  ASSERT_TRUE(seen) << door_->log();

  door_->write(" ");
  const std::string pausedLine = "audio stream paused: token=" + token + " sent=";
  ASSERT_TRUE(door_->waitForLog(pausedLine, 30s)) << door_->log();
  const std::string log = door_->log();
  const std::size_t sent = std::stoull(log.substr(log.find(pausedLine) + pausedLine.size()));
  ASSERT_TRUE(eventually([&] { return browser.received() >= sent; }, 30s));
  const std::size_t bodyAtPause = browser.bodyBytes();
  EXPECT_TRUE(eventually([&] { return toolsWith(*door_, " ba/b ") == 0; }, 30s))
      << "the browser stream's tools run on while paused";
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(browser.received(), sent) << "bytes were sent while paused";
  EXPECT_FALSE(browser.closed());

  door_->write(" ");
  EXPECT_TRUE(eventually([&] { return browser.received() > sent + 16384; }, 120s)) << "no sound after Space";
  EXPECT_FALSE(browser.closed()) << "the same connection goes on";
  // Each stretch's line gives where its sound starts: the first where the
  // browser came in, the last where the picture stopped.
  std::vector<double> starts;
  const std::string after = door_->log();
  static const std::regex stretch("audio stream from ([0-9.]+) s: token=([0-9a-f]{16})");
  for (std::sregex_iterator it(after.begin(), after.end(), stretch), end; it != end; ++it)
    if ((*it)[2] == token) starts.push_back(std::stod((*it)[1]));
  ASSERT_EQ(starts.size(), 2u) << after;
  EXPECT_GE(starts[1], 1.5) << "the sound goes on from where the picture stopped";
  // 128 kbit/s: 16000 bytes of MP3 a second.
  const double held = starts[0] + static_cast<double>(bodyAtPause) / 16000 - starts[1];
  std::cout << "[ pause    ] the browser held " << strf("%.2f", held)
            << " s of sound beyond the paused position (" << bodyAtPause << " bytes of MP3 from "
            << strf("%.1f", starts[0]) << " s, paused at " << strf("%.1f", starts[1]) << " s)\n";
  EXPECT_LE(held, 2.5) << "the stream runs too far ahead of the picture";
  quit();
  EXPECT_TRUE(browser.closed());
}

}  // namespace
}  // namespace vidlark::testing
