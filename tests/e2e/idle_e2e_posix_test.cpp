// The idle limit through a pty: a caller who presses nothing at the prompt,
// in a list, in a notice or in a library dialogue is warned and then the door
// ends as on a quit; watching a video does not count; 0 turns it off; a value
// that does not parse gives the default and a log line. VIDLARK_IDLE_MINUTES
// is 0.05 (3 s, the warning 1.5 s before) to keep the cases short.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/text.h"
#include "pty_session.h"
#include "screen/cabinet.h"
#include "test_util.h"

namespace vidlark {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kWarning = "the door closes in 2 seconds unless you press one";
constexpr std::string_view kEndLog = "idle: no key from the caller within the idle limit; ending the session";

struct Step {
  std::string keys;
  std::string shows;  ///< what the door shows once it has taken the keys
};

struct IdleRow {
  const char* name;
  int secLevel;
  std::vector<Step> steps;  ///< the way to the place where the caller stops typing
};

std::ostream& operator<<(std::ostream& os, const IdleRow& r) { return os << r.name; }

class IdleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.file(".local/bin"));
    // Six seconds: longer than the whole limit.
    auto made = platform::runToEnd({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc2=size=320x240:rate=25", "-t", "6", "-c:v", "libx264", "-pix_fmt",
                                    "yuv420p", "-f", "mpegts", home_.file("clip.ts")});
    ASSERT_TRUE(made && made->status.success());
    home_.write("search.txt", "aaaaaaaaaaa\tFirst hit\t61\tSomeone\n");
    home_.write("streams.json", R"([{"title": "Saved clip", "url": "https://example.org/saved"}])");
    std::string script = home_.file(".local/bin/yt-dlp");
    std::string d = home_.path();
    std::ofstream(script) << "#!/bin/sh\n"
                          << "case \" $* \" in\n"
                          << "  *' --version '*) echo 2099.01.01 ;;\n"
                          << "  *' --flat-playlist '*) cat '" << d << "/search.txt' ;;\n"
                          << "  *' --skip-download '*) echo 'A Title' ;;\n"
                          << "  *' -o '*) exec cat '" << d << "/clip.ts' ;;\n"
                          << "esac\n";
    fs::permissions(script, fs::perms::owner_all);
  }

  std::unique_ptr<testing::PtySession> start(int secLevel, const std::optional<std::string>& idle) {
    std::string drop = home_.write("door32.sys", "0\n0\n38400\nBBS\n1\nReal\nCaller\n" + std::to_string(secLevel) +
                                                     "\n60\n1\n2\n");
    std::vector<std::string> env{"HOME=" + home_.path(), "DOOR32=" + drop, "VIDLARK_SKIP_PROBE=1",
                                 "VIDLARK_LIBRARY_PATH=" + home_.file("streams.json")};
    if (idle) env.push_back("VIDLARK_IDLE_MINUTES=" + *idle);
    auto door = std::make_unique<testing::PtySession>(std::vector<std::string>{}, env);
    EXPECT_TRUE(door->waitFor("SEARCH / URL", 60s)) << door->log();
    return door;
  }

  // Types each step's keys and waits for what it shows; the offset after the last.
  static std::size_t walk(testing::PtySession& door, const std::vector<Step>& steps) {
    std::size_t from = door.output().size();
    for (const auto& step : steps) {
      door.write(step.keys);
      auto at = door.waitFor(step.shows, 60s, from);
      EXPECT_TRUE(at) << "no " << quote(step.shows) << "\n" << door.log();
      if (!at) return from;
      from = *at;
    }
    return from;
  }

  static void expectIdleEnd(testing::PtySession& door, std::size_t from) {
    auto warned = door.waitFor(kWarning, 60s, from);
    ASSERT_TRUE(warned) << door.log() << quote(door.output(from));
    auto st = door.waitExit(60s);
    ASSERT_TRUE(st) << door.log();
    EXPECT_EQ(st->code, 0);
    EXPECT_NE(door.log().find(kEndLog), std::string::npos) << door.log();
    // The end shows the credit line of a quit, after the warning.
    ASSERT_TRUE(door.waitOutputClosed(30s));
    EXPECT_NE(door.output(*warned).find(screen::kCabinetCredit), std::string::npos) << quote(door.output(*warned));
  }

  testing::TempDir home_;
};

class IdleEndToEnd : public IdleFixture, public ::testing::WithParamInterface<IdleRow> {};

TEST_P(IdleEndToEnd, WarnsThenEndsTheDoorAsAQuitDoes) {
  const IdleRow& row = GetParam();
  auto door = start(row.secLevel, "0.05");
  std::size_t from = walk(*door, row.steps);
  expectIdleEnd(*door, from);
}

INSTANTIATE_TEST_SUITE_P(
    Places, IdleEndToEnd,
    ::testing::Values(IdleRow{"AtThePrompt", 10, {}},
                      IdleRow{"InTheChannelGuide", 10, {{"cats\r", "CHANNEL GUIDE"}}},
                      IdleRow{"InTheLibraryList", 10, {{"l\r", "STREAM LIBRARY"}}},
                      IdleRow{"InTheEditList", 90, {{"e\r", "STREAM LIBRARY"}}},
                      IdleRow{"InANotice", 10, {{"a\r", "press ENTER to continue"}}},
                      IdleRow{"InTheAddDialogue", 90, {{"a\r", "ADD: paste URL or video ID"}}},
                      IdleRow{"InTheEditDialogue", 90,
                              {{"e\r", "STREAM LIBRARY"}, {"1", "[D]elete [R]ename [U]RL, else=cancel"}}}),
    [](const auto& info) { return std::string(info.param.name); });

class IdleSettingEndToEnd : public IdleFixture {};

TEST_F(IdleSettingEndToEnd, WatchingDoesNotCountAndTheClockStartsAgainAfterwards) {
  auto door = start(10, "0.05");
  std::size_t from = door->output().size();
  door->write("l\r");
  ASSERT_TRUE(door->waitFor("STREAM LIBRARY", 60s, from));
  from = door->output().size();
  door->write("1");
  auto frame = door->waitFor("\033P", 60s, from);
  ASSERT_TRUE(frame) << door->log();
  auto idleTV = door->waitFor("NO SIGNAL", 60s, *frame);
  ASSERT_TRUE(idleTV) << door->log();
  EXPECT_EQ(door->output(from).substr(0, *idleTV - from).find(kWarning), std::string::npos)
      << "warned during the playback";
  auto warned = door->waitFor(kWarning, 60s, *idleTV);
  ASSERT_TRUE(warned) << door->log();
  // The clip ran longer than the whole limit; the warning still waited 1.5 s after it.
  EXPECT_GE(door->arrivalOf(*warned) - door->arrivalOf(*idleTV), 1200ms);
  auto st = door->waitExit(60s);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
}

TEST_F(IdleSettingEndToEnd, AKeyAfterTheWarningKeepsTheCallerAndBringsBackTheCallerLine) {
  auto door = start(10, "0.05");
  auto warned = door->waitFor(kWarning, 60s);
  ASSERT_TRUE(warned) << door->log();
  std::size_t from = door->output().size();
  door->write("x");
  auto line = door->waitFor("SIGNED ON", 30s, from);
  ASSERT_TRUE(line) << quote(door->output(from));
  // A full limit again before the next warning, which ends the door.
  auto again = door->waitFor(kWarning, 60s, *line);
  ASSERT_TRUE(again);
  EXPECT_GE(door->arrivalOf(*again) - door->arrivalOf(from), 1200ms);
  expectIdleEnd(*door, *again);
}

TEST_F(IdleSettingEndToEnd, ZeroTurnsTheLimitOff) {
  auto door = start(10, "0");
  // Longer than the short limit of the other cases, and its warning.
  std::this_thread::sleep_for(4500ms);
  EXPECT_EQ(door->output().find("the door closes in"), std::string::npos);
  EXPECT_FALSE(door->waitExit(0s));
  EXPECT_TRUE(door->waitForLog("idle: no idle limit")) << door->log();
  door->write("q\r");
  auto st = door->waitExit(60s);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
  EXPECT_EQ(door->log().find(kEndLog), std::string::npos);
}

TEST_F(IdleSettingEndToEnd, AValueThatIsNoNumberGivesTheDefaultAndALogLine) {
  for (const std::optional<std::string>& value : {std::optional<std::string>("ten"), std::optional<std::string>()}) {
    auto door = start(10, value);
    ASSERT_TRUE(door->waitFor("SEARCH / URL", 60s));
    // The prompt can be drawn before the door has logged its limit.
    EXPECT_TRUE(door->waitForLog("idle: limit 600 s, warning 60 s before")) << door->log();
    std::string log = door->log();
    EXPECT_EQ(log.find("is not a number of minutes") != std::string::npos, value.has_value()) << log;
    if (value) {
      EXPECT_NE(log.find("idle: VIDLARK_IDLE_MINUTES=\"ten\" is not a number of minutes; using 10"),
                std::string::npos)
          << log;
    }
    door->write("q\r");
    auto st = door->waitExit(60s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, 0);
  }
}

}  // namespace
}  // namespace vidlark
