// A library entry whose link cannot play, with the real yt-dlp and ffmpeg
// against a server on 127.0.0.1: the notice shows the tool's one meaningful
// line on a screen without the playback's rows, after one attempt when the
// failure is for good and after all of them when it may pass.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "base/text.h"
#include "door_process.h"
#include "media_server.h"
#include "screen/screen_model.h"

namespace vidlark {
namespace {

using namespace std::chrono_literals;

struct ErrorCase {
  const char* name;
  std::string (*url)(const testing::MediaServer&);
  const char* shown;  ///< what the notice must say, blanks joined
  int attempts;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ErrorNoticeEndToEnd : public ::testing::TestWithParam<ErrorCase> {
 protected:
  static void SetUpTestSuite() { media_ = new testing::MediaServer(1); }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  static inline testing::MediaServer* media_ = nullptr;
  testing::TempDir libDir_;
};

// The window's text (columns 9-63, rows 3-22), its lines trimmed and joined by blanks.
std::string windowText(const testing::ScreenModel& s) {
  std::string t;
  for (int r = 3; r <= 22; ++r) {
    std::string line;
    for (int c = 9; c <= 63; ++c) line += s.at(r, c).ch;
    auto trimmed = trimSpace(line);
    if (trimmed.empty()) continue;
    if (!t.empty()) t += ' ';
    t += trimmed;
  }
  return t;
}

TEST_P(ErrorNoticeEndToEnd, OneReadableLineOnClearedRows) {
  const ErrorCase& c = GetParam();
  const std::string lib = libDir_.file("streams.json");
  std::ofstream(lib) << "[{\"title\": \"broken link\", \"url\": \"" << c.url(*media_) << "\"}]";
  testing::DoorProcess door({"-L"}, {"VIDLARK_SKIP_PROBE=1", "VIDLARK_LIBRARY_PATH=" + lib});
  door.type("l\r");
  auto until = std::chrono::steady_clock::now() + 30s;
  while (door.output().find("broken link") == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  const std::size_t before = door.output().size();
  door.type("1");
  until = std::chrono::steady_clock::now() + 90s;
  while (door.output().find("press ENTER to continue", before) == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  const std::string out = door.output();
  ASSERT_NE(out.find("press ENTER to continue", before), std::string::npos) << door.logText();
  // The playback drew its rows: the test shows they are gone, not that they never came.
  ASSERT_NE(out.find("[Space]pause", before), std::string::npos);

  testing::ScreenModel screen(80, 25, false);
  screen.feed(out);
  const std::string shown = windowText(screen);
  EXPECT_NE(shown.find("ERROR"), std::string::npos) << shown;
  EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
  for (const char* noise : {"please report", "yt-dlp -U", "caused by", "pipe:0", "[generic]"})
    EXPECT_EQ(shown.find(noise), std::string::npos) << noise << " in " << shown;
  EXPECT_EQ(trimSpace(screen.text(25)), "") << screen.text(25);
  EXPECT_EQ(screen.text(24).find("00:00"), std::string::npos) << screen.text(24);
  EXPECT_EQ(screen.text(24).find("ON AIR"), std::string::npos) << screen.text(24);
  EXPECT_NE(screen.text(24).find("press ENTER to continue"), std::string::npos) << screen.text(24);

  const std::string log = door.logText();
  int retries = 0;
  for (std::size_t at = log.find("produced no frames"); at != std::string::npos;
       at = log.find("produced no frames", at + 1))
    ++retries;
  EXPECT_EQ(retries, c.attempts - 1) << log;
  if (c.attempts == 1) {
    EXPECT_NE(log.find("player: attempt 1/5 failed for good"), std::string::npos) << log;
  }

  door.type("\r");
  door.type("q\r");
  EXPECT_EQ(door.finish().code, 0);
}

// A port nobody listens on: bound, then closed again.
std::string refusedURL(const testing::MediaServer&) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 9;  // discard: closed on a test machine
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return strf("http://127.0.0.1:%d/clip.mp4", port);
}

INSTANTIATE_TEST_SUITE_P(
    Links, ErrorNoticeEndToEnd,
    ::testing::Values(
        ErrorCase{"Http404", [](const testing::MediaServer& m) { return m.url("no-such-clip.mp4"); },
                  "Unable to download webpage: HTTP Error 404: File not found", 1},
        ErrorCase{"UnsupportedURL", [](const testing::MediaServer& m) { return m.url(""); }, "Unsupported URL: http://127.0.0.1:", 1},
        ErrorCase{"ConnectionRefusedIsRetried", refusedURL, "Connection refused", 5}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vidlark
