// The caller's time limit through a pty, as a BBS's dropfile gives it: the
// one-minute warning at once, the caller line's count, and the end as a quit
// after the minute, at the prompt and in the middle of a playback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "pty_session.h"
#include "e2e/terminal_bytes.h"
#include "screen/cabinet.h"
#include "test_util.h"

namespace vidlark {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kWarning = "your time is nearly up: the door closes in 1 minute";
constexpr std::string_view kEndLog = "time: the caller's time is up; ending the session";
constexpr std::string_view kTimeUp = "your time is up - thank you for watching";

class TimeLimitEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.file(".local/bin"));
    // Ninety seconds: longer than the one-minute call below.
    auto made = platform::runToEnd({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc2=size=160x120:rate=5", "-t", "90", "-c:v", "libx264", "-pix_fmt",
                                    "yuv420p", "-f", "mpegts", home_.file("clip.ts")});
    ASSERT_TRUE(made && made->status.success());
    home_.write("streams.json", R"([{"title": "Saved clip", "url": "https://example.org/saved"}])");
    std::string script = home_.file(".local/bin/yt-dlp");
    std::ofstream(script) << "#!/bin/sh\n"
                          << "case \" $* \" in\n"
                          << "  *' --version '*) echo 2099.01.01 ;;\n"
                          << "  *' --skip-download '*) echo 'A Title' ;;\n"
                          << "  *' -o '*) exec cat '" << home_.path() << "/clip.ts' ;;\n"
                          << "esac\n";
    fs::permissions(script, fs::perms::owner_all);
  }

  std::unique_ptr<testing::PtySession> start(int minutes, std::vector<std::string> extra = {}) {
    std::string drop = home_.write("door32.sys", "0\n0\n38400\nBBS\n1\nReal\nCaller\n10\n" +
                                                     std::to_string(minutes) + "\n1\n2\n");
    std::vector<std::string> env{"HOME=" + home_.path(), "DOOR32=" + drop, "VIDLARK_SKIP_PROBE=1",
                                 "VIDLARK_IDLE_MINUTES=0", "VIDLARK_LIBRARY_PATH=" + home_.file("streams.json")};
    env.insert(env.end(), extra.begin(), extra.end());
    return std::make_unique<testing::PtySession>(std::vector<std::string>{}, env);
  }

  static void expectEndAsAQuit(testing::PtySession& door, std::size_t from) {
    auto st = door.waitExit(120s);
    ASSERT_TRUE(st) << door.log();
    EXPECT_EQ(st->code, 0);
    EXPECT_NE(door.log().find(kEndLog), std::string::npos) << door.log();
    ASSERT_TRUE(door.waitOutputClosed(30s));
    const std::string end = door.output(from);
    const auto said = end.find(kTimeUp);
    ASSERT_NE(said, std::string::npos) << quote(end);
    EXPECT_NE(end.find(screen::kCabinetCredit, said), std::string::npos) << quote(end);
    // The caller's terminal as it was: mouse reporting off, then the restore.
    EXPECT_TRUE(end.ends_with(std::string(testing::kMouseOff) + std::string(testing::kRestore))) << quote(end);
  }

  testing::TempDir home_;
};

TEST_F(TimeLimitEndToEnd, AOneMinuteDropfileWarnsAtOnceAndEndsTheDoorAfterTheMinute) {
  auto door = start(1);
  auto prompt = door->waitFor("SEARCH / URL", 60s);
  ASSERT_TRUE(prompt) << door->log();
  EXPECT_NE(door->output().find("TIME LEFT: \033[93m1m"), std::string::npos);
  auto warned = door->waitFor(kWarning, 30s);
  ASSERT_TRUE(warned) << door->log();
  EXPECT_TRUE(door->waitForLog("time: 60 s left (the dropfile); the door ends then")) << door->log();
  expectEndAsAQuit(*door, *warned);
  // A minute, as the dropfile said: not before.
  EXPECT_GE(door->arrivalOf(door->output().find(kTimeUp)) - door->arrivalOf(0), 55s);
}

// The caller watching: the end comes in the middle of the clip (90 s long),
// as a quit does, for a one-minute dropfile and for a sysop's shorter cap.
struct PlaybackEnd {
  const char* name;
  int minutes;
  std::vector<std::string> env;
  std::string logLine;
  std::chrono::seconds earliest, latest;  // from the door's first byte to the end
};

void PrintTo(const PlaybackEnd& c, std::ostream* os) { *os << c.name; }

class TimeLimitDuringPlayback : public TimeLimitEndToEnd, public ::testing::WithParamInterface<PlaybackEnd> {};

TEST_P(TimeLimitDuringPlayback, EndsThePlaybackAsAQuit) {
  const PlaybackEnd& c = GetParam();
  auto door = start(c.minutes, c.env);
  ASSERT_TRUE(door->waitFor("SEARCH / URL", 60s)) << door->log();
  std::size_t from = door->output().size();
  door->write("l\r");
  ASSERT_TRUE(door->waitFor("STREAM LIBRARY", 60s, from));
  from = door->output().size();
  door->write("1");
  auto frame = door->waitFor("\033P", 60s, from);
  ASSERT_TRUE(frame) << door->log();
  expectEndAsAQuit(*door, *frame);
  EXPECT_TRUE(door->waitForLog(c.logLine)) << door->log();
  EXPECT_NE(door->log().find("keyPump: read error the caller's time is up"), std::string::npos) << door->log();
  const auto ended = door->arrivalOf(door->output().find(std::string(kTimeUp), *frame)) - door->arrivalOf(0);
  EXPECT_GE(ended, c.earliest);
  EXPECT_LT(ended, c.latest);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, TimeLimitDuringPlayback,
    ::testing::Values(PlaybackEnd{"OneMinuteDropfile", 1, {}, "time: 60 s left (the dropfile); the door ends then", 55s, 85s},
                      PlaybackEnd{"ShorterCap", 60, {"VIDLARK_TIME_LIMIT=0.3"},
                                  "time: 18 s left (VIDLARK_TIME_LIMIT); the door ends then", 15s, 60s}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vidlark
