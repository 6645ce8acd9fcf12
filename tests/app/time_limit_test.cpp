/*
 * Checks how a session's time limit is parsed, announced and enforced. Each session test backdates
 * the start passed to armTimeLimit, so alarms are already due and no test waits for minutes to
 * pass. One scripted byte then drives a read, and the captured output, the status row and the
 * expiry flag are checked after it. The order matters: user time first, then arming, then the
 * read.
 */
#include "app/time_limit.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "screen/status.h"
#include "screen/tv.h"
#include "test_util.h"

namespace vidlark::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(TimeLimitSettingTest, OnOffOrACapInMinutes) {
  struct Row {
    std::optional<std::string> value;
    // nullopt here means the text is refused, which differs from TimeLimitSetting{}, the result
    // for an unset or empty value. A number counts minutes and may be fractional, so "0.5" gives
    // 30 s, while "0" means off rather than a cap of nothing.
    std::optional<TimeLimitSetting> want;
  };
  const Row rows[] = {
      {std::nullopt, TimeLimitSetting{}},
      {"", TimeLimitSetting{}},
      {"on", TimeLimitSetting{}},
      {" ON ", TimeLimitSetting{}},
      {"off", TimeLimitSetting{false, std::nullopt}},
      {"Off", TimeLimitSetting{false, std::nullopt}},
      {"0", TimeLimitSetting{false, std::nullopt}},
      {"90", TimeLimitSetting{true, 90min}},
      {"0.5", TimeLimitSetting{true, 30s}},
      {"yes", std::nullopt},
      {"-5", std::nullopt},
      {"10m", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(parseTimeLimitSetting(r.value), r.want) << (r.value ? *r.value : "unset");
}

// A session on a scripted connection; start-up's screen state.
class TimeLimitSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.user = bbs::guestUser();
    s.writer = out;
    s.input = std::make_unique<term::ConnInput>(conn);
    screen::showMinutesLeft(-1);
  }
  // The minutes shown belong to the screen module, not to the session, so they are reset on both
  // sides of a test to keep one test's count out of the next.
  void TearDown() override { screen::showMinutesLeft(-1); }

  std::shared_ptr<testing::ScriptedReader> conn = std::make_shared<testing::ScriptedReader>();
  std::shared_ptr<testing::CaptureWriter> out = std::make_shared<testing::CaptureWriter>();
  Session s;
};

// Four minutes into a five-minute call: the countdown, the five-minute
// warning and the one-minute warning are due; the caller line shows 1m.
TEST_F(TimeLimitSessionTest, DueAlarmsCountDownAndWarnOnTheStatusRow) {
  s.user.timeLeft = 5;
  screen::drawUserInfo(*s.writer, s.user);
  out->clear();
  // With 5 minutes granted and 4:01 gone, 59 s remain. The one-minute warning fell due at 4:00 and
  // its 30 s hold lasts until 4:30, so it must still be on the row after the read.
  armTimeLimit(s, std::nullopt, Clock::now() - 4min - 1s, 30s);
  conn->push("x");
  ASSERT_EQ(*s.input->readByte(), 'x');
  const std::string got = out->text();
  const auto five = got.find("the door closes in 5 minutes");
  // The trailing escape byte pins the singular: "1 minutes" would not match.
  const auto one = got.find("the door closes in 1 minute\033");
  ASSERT_NE(five, std::string::npos) << quote(got);
  ASSERT_NE(one, std::string::npos) << quote(got);
  EXPECT_LT(five, one);
  // The five-minute warning's row came back as the caller line, with the count.
  EXPECT_NE(got.find("TIME LEFT: \033[93m2m"), std::string::npos) << quote(got);
  EXPECT_EQ(screen::statusRowShows(), screen::StatusRow::message) << "the one-minute warning holds the row";
  // Every write kept the cursor where the reader had it.
  EXPECT_TRUE(got.starts_with("\0337\033[s")) << quote(got);
  // The cursor is saved twice, by ESC 7 and then CSI s, and must be restored in reverse order.
  EXPECT_TRUE(got.ends_with("\033[u\0338")) << quote(got);
  EXPECT_FALSE(s.input->timeExpired());
}

// During a playback the warning takes the now-playing line's place, and the
// line comes back after the hold.
TEST_F(TimeLimitSessionTest, DuringPlaybackTheNowPlayingLineComesBack) {
  s.user.timeLeft = 3;
  screen::drawNowPlaying(*s.writer, "A Film", "", "");
  const std::string nowPlaying = out->text();
  out->clear();
  // The warning was due at 2:00 and its 50 ms hold ended at 2:00.05. At 2:00.1 both the warning
  // and the redraw are overdue, so a single read yields both.
  armTimeLimit(s, std::nullopt, Clock::now() - 2min - 100ms, 50ms);
  conn->push("x");
  ASSERT_EQ(*s.input->readByte(), 'x');
  const std::string got = out->text();
  const auto warned = got.find("the door closes in 1 minute");
  ASSERT_NE(warned, std::string::npos) << quote(got);
  // Searching from the warning onwards accepts only a redraw that follows it.
  EXPECT_NE(got.find(nowPlaying, warned), std::string::npos) << quote(got);
  EXPECT_EQ(got.find("TIME LEFT"), std::string::npos) << "no caller line over the playback: " << quote(got);
  EXPECT_EQ(screen::statusRowShows(), screen::StatusRow::nowPlaying);
}

TEST_F(TimeLimitSessionTest, AtZeroEveryReadEndsAndOffLeavesItToTheBBS) {
  s.user.timeLeft = 2;
  armTimeLimit(s, std::nullopt, Clock::now() - 2min);
  conn->push("x");
  auto r = s.input->readByte();
  // The pushed byte is waiting, yet the read must fail: expiry takes precedence over available
  // input.
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().eof);
  EXPECT_TRUE(s.input->timeExpired());

  Session other;
  other.user = bbs::guestUser();
  other.user.timeLeft = 0;
  other.writer = out;
  auto conn2 = std::make_shared<testing::ScriptedReader>();
  other.input = std::make_unique<term::ConnInput>(conn2);
  // Zero minutes and a start two minutes ago would have expired already if "off" did not disable
  // the limit.
  armTimeLimit(other, "off", Clock::now() - 2min);
  conn2->push("y");
  EXPECT_EQ(*other.input->readByte(), 'y');
  EXPECT_FALSE(other.input->timeExpired());
}

TEST_F(TimeLimitSessionTest, ACapShorterThanTheDropfilesTimeWins) {
  s.user.timeLeft = 60;
  testing::LogCapture log;
  // The 30 s cap ran out 1 s ago, while the user's 60 minutes have 59:29 to go. The log line still
  // gives the full 30 s, counted from the start.
  armTimeLimit(s, "0.5", Clock::now() - 31s);
  conn->push("x");
  EXPECT_FALSE(s.input->readByte());
  EXPECT_TRUE(s.input->timeExpired());
  EXPECT_TRUE(log.has("time: 30 s left (VIDLARK_TIME_LIMIT); the door ends then"));
}

}  // namespace
}  // namespace vidlark::app
