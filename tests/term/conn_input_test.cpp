/*
 * Checks that ConnInput hands a connection's bytes to changing readers without losing or
 * reordering them, and how it acts on timeouts, stops and the end of input. A ScriptedReader plays
 * the connection: push() delivers bytes and close() ends it. Reads that should block run through
 * std::async, where a short wait that times out shows that they are still waiting.
 */
#include "term/conn_input.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "test_util.h"

namespace vidlark::term {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// gtest builds a new fixture object for every test, so no bytes carry over from one to the next.
class ConnInputTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::ScriptedReader> conn = std::make_shared<testing::ScriptedReader>();
};

TEST_F(ConnInputTest, BytesInOrderPeekKeepsTheByte) {
  ConnInput in(conn);
  conn->push("ab");
  EXPECT_EQ(*in.peekByte(), 'a');
  EXPECT_EQ(*in.peekByte(), 'a');
  EXPECT_EQ(*in.readByte(), 'a');
  EXPECT_EQ(in.buffered(), 1u);
  EXPECT_EQ(*in.readByte(), 'b');
  EXPECT_EQ(in.buffered(), 0u);
}

// end(): what is held and what the connection delivers later are dropped;
// a waiting reader and every later one get the error.
TEST_F(ConnInputTest, EndDropsEverythingAndFailsEveryRead) {
  ConnInput in(conn);
  conn->push("held");
  ASSERT_EQ(*in.peekByte(), 'h');
  auto waiting = std::async(std::launch::async, [&] {
    // The peek above made sure that bytes had arrived; dropping them leaves the read with nothing
    // to return, so it waits.
    in.dropBuffered();
    return in.readByte();
  });
  ASSERT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  in.end(Error{"gone", true});
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "gone");
  EXPECT_TRUE(r.error().eof);
  conn->push("late");
  // After end(), bytes put back are dropped just like bytes that arrive.
  in.unread("back");
  for (int i = 0; i < 2; ++i) {
    auto again = in.peekByte();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "gone");
  }
  EXPECT_EQ(in.buffered(), 0u);
  // An ended input fails here at once, where a mere timeout would give an empty string.
  auto some = in.readSome(Clock::now() + 50ms, 16);
  EXPECT_FALSE(some);
}

TEST_F(ConnInputTest, EndOfInputComesAfterTheLastByteAndStays) {
  ConnInput in(conn);
  conn->push("q");
  conn->close();
  EXPECT_EQ(*in.readByte(), 'q');
  // The second round shows that the error stays and is not used up by the first read.
  for (int i = 0; i < 2; ++i) {
    auto r = in.readByte();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().eof);
  }
  EXPECT_FALSE(in.peekByte());
}

TEST_F(ConnInputTest, ByteAfterATimedOutProbeReachesTheNextReader) {
  ConnInput in(conn);
  auto t0 = Clock::now();
  auto got = in.readSome(t0 + 100ms, 256);
  ASSERT_TRUE(got);
  // A timeout is a success with no bytes, so a caller can tell it from a closed connection.
  EXPECT_EQ(*got, "");
  EXPECT_GE(Clock::now() - t0, 100ms);
  conn->push("x");  // typed after the probe gave up
  EXPECT_EQ(*in.readByte(), 'x');
}

TEST_F(ConnInputTest, ProbeReadTakesAtMostMaxAndLeavesTheRest) {
  ConnInput in(conn);
  conn->push("\x1b[?62;4c" "hello");
  // The escape sequence is exactly 8 bytes long, so the limit falls right before "hello".
  auto got = in.readSome(Clock::now() + 2s, 8);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "\x1b[?62;4c");
  EXPECT_EQ(*in.readByte(), 'h');
}

TEST_F(ConnInputTest, ProbeReadReportsEndOfInputOnlyWhenNothingIsLeft) {
  ConnInput in(conn);
  conn->push("ok");
  conn->close();
  // Bytes held at the time of the close are returned first; the error waits for the next read.
  EXPECT_EQ(*in.readSome(Clock::now() + 2s, 256), "ok");
  auto r = in.readSome(Clock::now() + 2s, 256);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().eof);
}

TEST_F(ConnInputTest, CancelledReadConsumesNothing) {
  ConnInput in(conn);
  StopSignal stop;
  auto pump = std::async(std::launch::async, [&] { return in.readByte(stop.token()); });
  EXPECT_EQ(pump.wait_for(50ms), std::future_status::timeout);
  stop.raise();
  auto r = pump.get();
  ASSERT_FALSE(r);
  // A stop is an error without eof, so it is not mistaken for a hang-up.
  EXPECT_FALSE(r.error().eof);
  conn->push("n");  // meant for the prompt
  EXPECT_EQ(*in.readByte(), 'n');
}

TEST_F(ConnInputTest, ReadAheadIsBoundedByCapacity) {
  ConnInput in(conn, 4);
  conn->push("0123456789");
  EXPECT_EQ(*in.readByte(), '0');
  // Gives the input time to read ahead, so that a missing bound would show up in the count.
  std::this_thread::sleep_for(50ms);
  EXPECT_LE(in.buffered(), 4u);
  std::string rest;
  // The bound only delays the later bytes: the other nine still arrive in order.
  for (int i = 0; i < 9; ++i) rest += static_cast<char>(*in.readByte());
  EXPECT_EQ(rest, "123456789");
}

TEST_F(ConnInputTest, DropBufferedDiscardsOnlyWhatIsHeld) {
  ConnInput in(conn);
  conn->push("junk");
  EXPECT_EQ(*in.peekByte(), 'j');
  // Lets the rest of "junk" arrive before the drop; a byte coming later would be taken for new
  // input.
  std::this_thread::sleep_for(20ms);
  in.dropBuffered();
  EXPECT_EQ(in.buffered(), 0u);
  conn->push("k");
  EXPECT_EQ(*in.readByte(), 'k');
}

}  // namespace
}  // namespace vidlark::term
