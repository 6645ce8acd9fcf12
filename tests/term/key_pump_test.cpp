#include "term/key_pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "test_util.h"

namespace vidlark::term {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class KeyPumpTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::ScriptedReader> conn = std::make_shared<testing::ScriptedReader>();
  ConnInput in{conn};
  StopSignal stop;
  std::future<void> pump;

  void start() {
    pump = std::async(std::launch::async, [this] { keyPump(in, stop); });
  }
  bool ended(Clock::duration d) { return pump.wait_for(d) == std::future_status::ready; }
  // What the next reader finds within a short while.
  std::string rest() { return in.readSome(Clock::now() + 50ms, 256).value_or("<eof>"); }
};

struct StopKeyCase {
  const char* name;
  std::vector<std::string> chunks;
  std::string rest;
};

class KeyPumpStopKeyTest : public KeyPumpTest, public ::testing::WithParamInterface<StopKeyCase> {};

TEST_P(KeyPumpStopKeyTest, RaisesStopAndLeavesTheRest) {
  const StopKeyCase& c = GetParam();
  start();
  for (const auto& chunk : c.chunks) {
    conn->push(chunk);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(ended(10s));
  EXPECT_TRUE(stop.raised());
  EXPECT_EQ(rest(), c.rest);
}

const StopKeyCase kStopKeys[] = {
    {"LowerQ", {"q"}, ""},
    {"UpperQ", {"Qtyped"}, "typed"},
    {"CarriageReturn", {"\r\n"}, "\n"},
    {"LineFeed", {"\n"}, ""},
    {"CtrlC", {"\x03"}, ""},
    {"OtherKeysIgnoredFirst", {"ab1 \x7f", "q"}, ""},
    {"LoneEscTakesEffectAtTheNextKey", {"\x1b", "x"}, "x"},
    {"EscThenLetterInOneBurst", {"\x1bOA"}, "OA"},
    {"CursorKeySwallowedThenQ", {"\x1b[A", "q"}, ""},
    {"TornCursorKeySwallowed", {"\x1b", "[", "B", "q"}, ""},
    {"MouseReportSwallowed", {"\x1b[<0;69;8M\x1b[<0;69;8m", "q"}, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, KeyPumpStopKeyTest, ::testing::ValuesIn(kStopKeys),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyPumpTest, CursorKeysAndOtherBytesDoNotStopPlayback) {
  start();
  conn->push("\x1b[A\x1b[<0;1;1Mxyz\x1b[3~");
  EXPECT_FALSE(ended(200ms));
  EXPECT_FALSE(stop.raised());
  stop.raise();
  EXPECT_TRUE(ended(10s));
}

TEST_F(KeyPumpTest, GivesTheInputBackWhenPlaybackEndsWithoutAKey) {
  testing::LogCapture logs;
  start();
  EXPECT_FALSE(ended(100ms));
  stop.raise();  // the video ended by itself
  ASSERT_TRUE(ended(10s));
  conn->push("n");  // meant for the prompt
  EXPECT_EQ(*in.readByte(), 'n');
  EXPECT_TRUE(logs.has("keyPump: start"));
  EXPECT_TRUE(logs.has("keyPump: exit"));
  for (const auto& l : logs.lines()) EXPECT_FALSE(l.starts_with("keyPump: read error")) << l;
}

TEST_F(KeyPumpTest, PlaybackEndingWhileAnEscWaitsLeavesTheNextKey) {
  testing::LogCapture logs;
  start();
  conn->push("\x1b");
  // The pump holds the ESC and waits for what follows it.
  ASSERT_TRUE(logs.waitFor("keyPump: byte=0x1b"));
  EXPECT_FALSE(ended(100ms));
  stop.raise();
  ASSERT_TRUE(ended(10s));
  conn->push("s");
  EXPECT_EQ(*in.readByte(), 's');
}

TEST_F(KeyPumpTest, ReadErrorStopsThePlayer) {
  testing::LogCapture logs;
  start();
  conn->push("a");
  conn->close();
  ASSERT_TRUE(ended(10s));
  EXPECT_TRUE(stop.raised());
  EXPECT_TRUE(logs.has("keyPump: byte=0x61"));
  EXPECT_TRUE(logs.has("keyPump: read error EOF"));
  EXPECT_TRUE(logs.has("keyPump: exit"));
}

}  // namespace
}  // namespace vidlark::term
