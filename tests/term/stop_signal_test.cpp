/*
 * Checks a stop signal under threads that raise it, wait for it or read with its token. Only one
 * raise() may report success, and a raise has to end waits, run registered callbacks once and
 * cancel a blocked read. Waits of 60 s must end within 30 s, so a lost wake-up fails without exact
 * timing.
 */
#include "term/stop_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "term/conn_input.h"
#include "test_util.h"

namespace vidlark::term {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(StopSignalTest, RaisedOnceWhenManyThreadsRaiseAtOnce) {
  for (int round = 0; round < 50; ++round) {
    StopSignal s;
    std::atomic<int> winners = 0;
    // Holds the threads back until all four exist, so that their raises collide.
    std::atomic<bool> go = false;
    std::vector<std::jthread> ts;
    for (int i = 0; i < 4; ++i)
      ts.emplace_back([&] {
        while (!go) std::this_thread::yield();
        if (s.raise()) ++winners;
      });
    go = true;
    // Destroying a jthread joins it, so the count is final after this.
    ts.clear();
    EXPECT_EQ(winners, 1);
    EXPECT_TRUE(s.raised());
    EXPECT_FALSE(s.raise());
  }
}

TEST(StopSignalTest, WaitForEndsWhenRaisedOrWhenTimeIsUp) {
  StopSignal s;
  auto t0 = Clock::now();
  EXPECT_FALSE(s.waitFor(100ms));
  EXPECT_GE(Clock::now() - t0, 100ms);
  std::jthread raiser([&] {
    std::this_thread::sleep_for(50ms);
    s.raise();
  });
  t0 = Clock::now();
  EXPECT_TRUE(s.waitFor(60s));
  EXPECT_LT(Clock::now() - t0, 30s);
  EXPECT_TRUE(s.waitFor(0ms));
  EXPECT_TRUE(s.token().raised());
}

TEST(StopTokenTest, WakesRunOnceOnRaiseOrAtOnceWhenAlreadyRaised) {
  StopSignal s;
  int early = 0, ended = 0, late = 0;
  // The returned object keeps the registration alive; the one in the inner block ends with its
  // scope.
  auto kept = s.token().onRaise([&] { ++early; });
  {
    auto gone = s.token().onRaise([&] { ++ended; });
  }
  EXPECT_FALSE(s.token().raised());
  EXPECT_EQ(early, 0);
  s.raise();
  s.raise();
  EXPECT_EQ(early, 1);
  EXPECT_EQ(ended, 0) << "a registration that has ended is not woken";
  auto after = s.token().onRaise([&] { ++late; });
  EXPECT_EQ(late, 1) << "registering on a raised signal wakes at once";

  // A token without a signal is never raised and never calls back.
  StopToken never;
  EXPECT_FALSE(never.raised());
  auto none = never.onRaise([&] { ++late; });
  EXPECT_EQ(late, 1);
}

// A raise landing anywhere in a reader's check-then-wait must still end the
// read. The reader runs on a detached thread so a lost wake-up fails the test
// instead of hanging it.
TEST(StopTokenTest, RaiseAlwaysEndsACancellableRead) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    auto conn = std::make_shared<testing::ScriptedReader>();
    auto in = std::make_shared<ConnInput>(conn);
    auto stop = std::make_shared<StopSignal>();
    // The lambda copies the pointers, so a detached thread still stuck after a failed round keeps
    // its objects alive.
    std::packaged_task<bool()> read([in, stop] { return !in->readByte(stop->token()); });
    auto cancelled = read.get_future();
    std::thread(std::move(read)).detach();
    // The fixed seed repeats the same delays of 0 to 299 microseconds, which spread the raise
    // around the start of the read.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
    stop->raise();
    ASSERT_EQ(cancelled.wait_for(10s), std::future_status::ready) << "round " << round;
    EXPECT_TRUE(cancelled.get());
    conn->close();
  }
}

TEST(StopSignalTest, ManyWaitersAllWake) {
  StopSignal s;
  std::atomic<int> woke = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      if (s.waitFor(60s)) ++woke;
    });
  // Gives the waiters time to block; one that comes later returns at once and still counts.
  std::this_thread::sleep_for(20ms);
  auto t0 = Clock::now();
  s.raise();
  for (auto& t : ts) t.join();
  EXPECT_EQ(woke, 8);
  EXPECT_LT(Clock::now() - t0, 30s);
}

}  // namespace
}  // namespace vidlark::term
