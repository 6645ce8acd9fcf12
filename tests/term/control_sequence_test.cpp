/*
 * Checks the two helpers that keep escape sequences from passing for keys: one swallows what
 * follows an ESC already read, the other waits until a real key comes. The tests push bytes whole
 * or in pieces through a scripted connection. The tables then read what remains, since bytes left
 * for the next reader matter as much as the result.
 */
#include "term/control_sequence.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "test_util.h"

namespace vidlark::term {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct DrainCase {
  const char* name;
  std::string input;  // what follows the ESC that was already read
  bool close;         // input ends after it
  // True once a "[" has been taken, even if the body is cut off; false when the next byte starts
  // no such sequence.
  bool want;
  // "<eof>" stands for a failed read, an empty string for nothing arriving within 50 ms.
  std::string rest;
};

TEST(DrainTrailingCSITest, Table) {
  // A sequence ends at its final byte, so the "z" after the mouse report stays. The over-long body
  // is 70 digits, of which 64 are taken and 6 remain.
  const DrainCase cases[] = {
      {"CursorKey", "[A", false, true, ""},
      {"MouseReportThenKey", "[<0;69;8Mz", false, true, "z"},
      {"DeleteKey", "[3~", false, true, ""},
      {"OtherByteStaysUnread", "x", false, false, "x"},
      {"SecondEscStaysUnread", "\x1b[A", false, false, "\x1b[A"},
      {"OverLongBodyStopsAt64", "[" + std::string(70, '1'), false, true, std::string(6, '1')},
      {"BodyCutByEndOfInput", "[12", true, true, "<eof>"},
      {"EndOfInput", "", true, false, "<eof>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = std::make_shared<testing::ScriptedReader>();
    ConnInput in(conn);
    if (!c.input.empty()) conn->push(c.input);
    if (c.close) conn->close();
    EXPECT_EQ(drainTrailingCSI(in), c.want);
    EXPECT_EQ(in.readSome(Clock::now() + 50ms, 256).value_or("<eof>"), c.rest);
  }
}

TEST(DrainTrailingCSITest, WaitsForTheByteAfterTheEsc) {
  auto conn = std::make_shared<testing::ScriptedReader>();
  ConnInput in(conn);
  auto r = std::async(std::launch::async, [&] { return drainTrailingCSI(in); });
  // A timeout means the helper is still blocked. It must hold out both before the first byte and
  // after the "[", or a sequence torn over two reads would leak its tail as keys.
  EXPECT_EQ(r.wait_for(100ms), std::future_status::timeout);
  conn->push("[");
  EXPECT_EQ(r.wait_for(100ms), std::future_status::timeout) << "the body has not come yet";
  conn->push("B");
  ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(r.get());
}

TEST(WaitForKeyTest, Table) {
  const struct {
    const char* name;
    // Pushed 20 ms apart, so that a row can tell one burst from separate arrivals. A lone ESC is
    // settled by the byte after it: "q" starts no sequence, so the ESC counts as the key and "q"
    // stays unread.
    std::vector<std::string> chunks;
    std::string rest;
  } cases[] = {
      {"OrdinaryKey", {"kx"}, "x"},
      {"Enter", {"\r\n"}, "\n"},
      {"CursorKeysAndClicksDoNotCount", {"\x1b[A\x1b[<0;5;5M", "k", "x"}, "x"},
      {"LoneEscThenKeyLeavesTheKey", {"\x1b", "q"}, "q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = std::make_shared<testing::ScriptedReader>();
    ConnInput in(conn);
    auto done = std::async(std::launch::async, [&] { waitForKey(in); });
    for (const auto& chunk : c.chunks) {
      conn->push(chunk);
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(in.readSome(Clock::now() + 50ms, 256).value_or("<eof>"), c.rest);
  }
}

TEST(WaitForKeyTest, CursorKeyAloneKeepsWaitingAndEndOfInputEnds) {
  auto conn = std::make_shared<testing::ScriptedReader>();
  ConnInput in(conn);
  auto done = std::async(std::launch::async, [&] { waitForKey(in); });
  conn->push("\x1b[A");
  EXPECT_EQ(done.wait_for(150ms), std::future_status::timeout);
  // With the connection gone no key can come, so the end of input has to end the wait as well.
  conn->close();
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace vidlark::term
