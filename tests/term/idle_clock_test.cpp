// The caller's idle clock in the input: the warning, the spent limit as an
// end of input that stays until a key, the pause during playback, and the
// rule that only time spent waiting for a key counts.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "term/conn_input.h"
#include "test_util.h"

namespace vidlark::term {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class IdleClockTest : public ::testing::Test {
 protected:
  void arm(Clock::duration limit, Clock::duration warnBefore) {
    IdleLimit idle;
    idle.limit = limit;
    idle.warnBefore = warnBefore;
    idle.onWarn = [this] {
      warnedAt = Clock::now();
      ++warnings;
    };
    idle.onResume = [this] { ++resumes; };
    in.setIdleLimit(std::move(idle));
  }
  // Pushes bytes from another thread after a delay, for reads that must outlast a limit.
  std::future<void> pushLater(Clock::duration delay, std::string bytes) {
    return std::async(std::launch::async, [this, delay, bytes] {
      std::this_thread::sleep_for(delay);
      conn->push(bytes);
    });
  }

  std::shared_ptr<testing::ScriptedReader> conn = std::make_shared<testing::ScriptedReader>();
  ConnInput in{conn};
  std::atomic<int> warnings{0};
  std::atomic<int> resumes{0};
  Clock::time_point warnedAt{};
};

TEST_F(IdleClockTest, WarnsOnceThenEndsTheReadAndEveryLaterOneUntilAKey) {
  arm(600ms, 300ms);
  const auto t0 = Clock::now();
  auto r = in.readByte();
  const auto took = Clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().eof);
  EXPECT_GE(took, 600ms);
  EXPECT_EQ(warnings, 1);
  EXPECT_GE(warnedAt - t0, 300ms);
  EXPECT_LT(warnedAt - t0, 600ms);
  EXPECT_TRUE(in.idleExpired());

  // Every later read fails at once, peeks too: the lists and notices hand back
  // to the prompt, which ends the session.
  const auto t1 = Clock::now();
  EXPECT_FALSE(in.peekByte());
  EXPECT_FALSE(in.readByte());
  EXPECT_LT(Clock::now() - t1, 300ms);
  EXPECT_EQ(warnings, 1);

  // A key that is there by the next read is taken, and the clock starts again.
  conn->push("k");
  for (auto until = Clock::now() + 10s; in.buffered() == 0 && Clock::now() < until;) std::this_thread::yield();
  ASSERT_EQ(in.buffered(), 1u);
  EXPECT_EQ(in.readByte().value_or(0), 'k');
  EXPECT_FALSE(in.idleExpired());
  EXPECT_EQ(resumes, 1);
  auto again = pushLater(100ms, "x");
  EXPECT_EQ(in.readByte().value_or(0), 'x');
  EXPECT_EQ(warnings, 1);
}

TEST_F(IdleClockTest, EachKeyStartsTheClockAgainAndTheResumeFollowsAWarning) {
  arm(1200ms, 400ms);
  // Ten keys 300 ms apart take 3 s in all, far past the limit.
  for (int i = 0; i < 10; ++i) {
    auto key = pushLater(300ms, "a");
    auto r = in.readByte();
    ASSERT_TRUE(r) << i << ": " << r.error().message;
  }
  EXPECT_EQ(warnings, 0);
  EXPECT_EQ(resumes, 0);

  auto late = pushLater(1000ms, "b");  // after the warning, before the limit
  EXPECT_EQ(*in.readByte(), 'b');
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(resumes, 1);
}

TEST_F(IdleClockTest, TimeOutsideReadsAndUnderAPauseDoesNotCount) {
  arm(500ms, 200ms);
  // Busy between reads (a search, a title lookup): not waiting for the caller.
  std::this_thread::sleep_for(700ms);
  auto key = pushLater(200ms, "a");
  EXPECT_EQ(*in.readByte(), 'a');

  {
    // A playback: its key pump reads for stop keys as long as the video runs.
    auto watching = in.pauseIdle();
    auto stopKey = pushLater(900ms, "q");
    auto r = in.readByte();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, 'q');
  }
  EXPECT_EQ(warnings, 0);

  // The read after a peek takes the byte the peek saw at once.
  auto seen = pushLater(300ms, "p");
  EXPECT_EQ(*in.peekByte(), 'p');
  EXPECT_EQ(*in.readByte(), 'p');
  EXPECT_FALSE(in.idleExpired());
}

TEST_F(IdleClockTest, WaitsThatAddUpWithoutAKeySpendTheLimit) {
  arm(2000ms, 100ms);
  // Bytes that are peeked at and thrown away are no keys: two waits of 500 ms
  // leave about 1000 ms for the third.
  for (int i = 0; i < 2; ++i) {
    auto bytes = pushLater(500ms, "z");
    ASSERT_TRUE(in.peekByte());
    in.dropBuffered();
  }
  const auto t0 = Clock::now();
  EXPECT_FALSE(in.readByte());
  EXPECT_LT(Clock::now() - t0, 1700ms);
  EXPECT_TRUE(in.idleExpired());
}

TEST_F(IdleClockTest, NoLimitWaitsForAsLongAsItTakes) {
  arm(0ms, 0ms);
  auto key = pushLater(700ms, "a");
  EXPECT_EQ(*in.readByte(), 'a');
  EXPECT_EQ(warnings, 0);
  EXPECT_FALSE(in.idleExpired());
}

TEST_F(IdleClockTest, AStopStillCancelsAnIdleLimitedRead) {
  arm(5s, 1s);
  StopSignal stop;
  auto raise = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(100ms);
    stop.raise();
  });
  auto r = in.readByte(stop.token());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cancelled");
  EXPECT_FALSE(in.idleExpired());
}

}  // namespace
}  // namespace vidlark::term
