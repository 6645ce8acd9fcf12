// The caller's time limit in the input: alarms on the reading thread while it
// waits, then an end of input that no key undoes, whoever reads.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "term/conn_input.h"
#include "term/stop_signal.h"
#include "test_util.h"

namespace vidlark::term {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class TimeLimitTest : public ::testing::Test {
 protected:
  // Alarms at the offsets (from now) that record their name and thread.
  void arm(Clock::duration end, std::vector<std::pair<Clock::duration, std::string>> alarms) {
    const auto t0 = Clock::now();
    TimeLimit limit;
    limit.end = t0 + end;
    for (auto& [at, name] : alarms)
      limit.alarms.push_back({t0 + at, [this, name] {
                                std::lock_guard lk(mu);
                                ran.push_back(name);
                                threads.push_back(std::this_thread::get_id());
                              }});
    in.setTimeLimit(std::move(limit));
  }
  std::vector<std::string> ranNow() {
    std::lock_guard lk(mu);
    return ran;
  }

  std::shared_ptr<testing::ScriptedReader> conn = std::make_shared<testing::ScriptedReader>();
  ConnInput in{conn};
  std::mutex mu;
  std::vector<std::string> ran;
  std::vector<std::thread::id> threads;
};

TEST_F(TimeLimitTest, AlarmsRunInTheirOrderOnTheReaderThenEveryReadEnds) {
  // Given out of order: they run by time.
  arm(400ms, {{200ms, "one minute"}, {50ms, "five minutes"}, {100ms, "tick"}});
  auto r = in.readByte();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().eof);
  EXPECT_EQ(r.error().message, "the caller's time is up");
  EXPECT_TRUE(in.timeExpired());
  EXPECT_EQ(ranNow(), (std::vector<std::string>{"five minutes", "tick", "one minute"}));
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  // A key after the end is never read: the session is over.
  conn->push("q");
  for (int i = 0; i < 2; ++i) {
    auto again = in.readByte();
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().eof);
  }
  EXPECT_FALSE(in.peekByte());
}

TEST_F(TimeLimitTest, KeysBeforeTheEndAreReadAndAlarmsWaitForAReader) {
  arm(60s, {{0ms, "due at once"}, {50s, "later"}});
  conn->push("ab");
  EXPECT_EQ(*in.readByte(), 'a');
  EXPECT_EQ(ranNow(), (std::vector<std::string>{"due at once"}));
  EXPECT_EQ(*in.readByte(), 'b');
  EXPECT_FALSE(in.timeExpired());
  EXPECT_EQ(ranNow().size(), 1u);
}

TEST_F(TimeLimitTest, EndsAReadThatWaitsWithAStopTokenAsDuringPlayback) {
  StopSignal stop;
  arm(300ms, {{100ms, "warning"}});
  {
    // The playback's reads count no idle time; the time limit runs on.
    auto watching = in.pauseIdle();
    IdleLimit idle;
    idle.limit = 10min;
    in.setIdleLimit(std::move(idle));
    std::thread pump([&] {
      auto r = in.readByte(stop.token());
      EXPECT_FALSE(r);
      if (!r) {
        EXPECT_EQ(r.error().message, "the caller's time is up");
      }
    });
    pump.join();
  }
  EXPECT_EQ(ranNow(), (std::vector<std::string>{"warning"}));
  EXPECT_FALSE(stop.raised());
  EXPECT_TRUE(in.timeExpired());
}

TEST_F(TimeLimitTest, EndsBeforeALongerIdleLimit) {
  IdleLimit idle;
  idle.limit = 10min;
  in.setIdleLimit(std::move(idle));
  arm(200ms, {});
  auto r = in.readByte();
  ASSERT_FALSE(r);
  EXPECT_TRUE(in.timeExpired());
  EXPECT_FALSE(in.idleExpired());
}

}  // namespace
}  // namespace vidlark::term
