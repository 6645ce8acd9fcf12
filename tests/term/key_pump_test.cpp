#include "term/key_pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "base/text.h"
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
    {"EscThenLetterInOneBurst", {"\x1bxA"}, "xA"},
    {"Ss3CursorKeySwallowedThenQ", {"\x1bOA", "q"}, ""},
    {"CursorKeySwallowedThenQ", {"\x1b[A", "q"}, ""},
    {"TornCursorKeySwallowed", {"\x1b", "[", "B", "q"}, ""},
    {"MouseReportSwallowed", {"\x1b[<0;69;8M\x1b[<0;69;8m", "q"}, ""},
    {"StatusAnswersAreNoStopKey", {"\x1b[0n", "\x1b", "[0", "n\x1b[3nq"}, ""},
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
  // The pump holds the ESC and waits briefly for what follows it.
  ASSERT_TRUE(logs.waitFor("keyPump: byte=0x1b"));
  stop.raise();
  ASSERT_TRUE(ended(10s));
  conn->push("s");
  EXPECT_EQ(*in.readByte(), 's');
}

// Nothing after the ESC: it is the Esc key, which stops the playback by
// itself; a key the caller types later is the next reader's.
TEST_F(KeyPumpTest, ALoneEscStopsWithoutWaitingForAnotherKey) {
  testing::LogCapture logs;
  start();
  conn->push("\x1b");
  ASSERT_TRUE(ended(10s));
  EXPECT_TRUE(stop.raised());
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

struct ControlCase {
  const char* name;
  std::vector<std::string> chunks;  // each pushed once the pump has taken the last
  bool paused;
  double position;
  PlaybackEnd ended;
  std::string rest;
  std::string sounds = "";  // the sound keys passed on: "+" louder, "-" quieter, "m" mute
};

std::string times(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The playback starts at 100 s of a 600 s video; a seek stays within 0 and 595.
class KeyPumpControlTest : public KeyPumpTest, public ::testing::WithParamInterface<ControlCase> {
 protected:
  PlaybackControl control{stop, 100, 600};
};

TEST_P(KeyPumpControlTest, KeysChangeThePlayback) {
  const ControlCase& c = GetParam();
  std::string sounds;  // written on the pump's thread, read after it ended
  pump = std::async(std::launch::async, [&] {
    keyPump(in, control, [&](SoundKey k) { sounds += k == SoundKey::louder ? '+' : k == SoundKey::quieter ? '-' : 'm'; });
  });
  int pushed = 0;
  for (const auto& chunk : c.chunks) {
    conn->push(chunk);
    ++pushed;
    const auto until = Clock::now() + 10s;
    while ((conn->reads() < pushed || in.buffered() > 0) && !ended(0s) && Clock::now() < until)
      std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(ended(10s));
  EXPECT_TRUE(stop.raised());
  EXPECT_EQ(control.ended(), c.ended);
  auto snap = control.snapshot();
  EXPECT_EQ(snap.paused, c.paused);
  EXPECT_DOUBLE_EQ(snap.position, c.position);
  EXPECT_EQ(rest(), c.rest);
  EXPECT_EQ(sounds, c.sounds);
}

const ControlCase kControlCases[] = {
    {"SpacePauses", {" q"}, true, 100, PlaybackEnd::stopKey, ""},
    {"SpaceTwiceResumes", {" ", " ", "q"}, false, 100, PlaybackEnd::stopKey, ""},
    {"RightSeeksForward", {"\x1b[Cq"}, false, 110, PlaybackEnd::stopKey, ""},
    {"LeftSeeksBack", {"\x1b[D", "q"}, false, 90, PlaybackEnd::stopKey, ""},
    {"Ss3ArrowsSeekToo", {"\x1bOC\x1bOC\x1bOD", "q"}, false, 110, PlaybackEnd::stopKey, ""},
    {"PageUpSeeksAMinuteBack", {"\x1b[5~q"}, false, 40, PlaybackEnd::stopKey, ""},
    {"PageDownSeeksAMinuteOn", {"\x1b[6~q"}, false, 160, PlaybackEnd::stopKey, ""},
    {"SyncTermPageUpSeeksAMinuteBack", {"\x1b[Vq"}, false, 40, PlaybackEnd::stopKey, ""},
    {"SyncTermPageDownSeeksAMinuteOn", {"\x1b[U", "q"}, false, 160, PlaybackEnd::stopKey, ""},
    {"SyncTermPagingTorn", {"\x1b[", "U\x1b", "[U\x1b[", "V", "Q"}, false, 160, PlaybackEnd::stopKey, ""},
    {"ShiftLeftSeeksAMinuteBack", {"\x1b[1;2D", "q"}, false, 40, PlaybackEnd::stopKey, ""},
    {"ShiftRightTornOverReads", {"\x1b", "[", "1;", "2", "C", "Q"}, false, 160, PlaybackEnd::stopKey, ""},
    {"SeekBeforeTheStartStopsAtZero", {"\x1b[5~\x1b[5~\x1b[D", "\x03"}, false, 0, PlaybackEnd::stopKey, ""},
    {"SeekPastTheEndStopsShortOfIt", {times("\x1b[6~", 9), "\r"}, false, 595, PlaybackEnd::stopKey, ""},
    {"SeekWhilePausedResumes", {" ", "\x1b[C", "q"}, false, 110, PlaybackEnd::stopKey, ""},
    {"UpIsTheChannelBefore", {"\x1b[A", "zz"}, false, 100, PlaybackEnd::channelUp, "zz"},
    {"DownIsTheChannelAfter", {"\x1bOBxyz"}, false, 100, PlaybackEnd::channelDown, "xyz"},
    {"ClickOnChannelUp", {"\x1b[<0;69;8M\x1b[<0;69;8m"}, false, 100, PlaybackEnd::channelUp, "\x1b[<0;69;8m"},
    {"ClickOnChannelDownTorn", {"\x1b[<0;6", "4;10M"}, false, 100, PlaybackEnd::channelDown, ""},
    {"ReleasesAndClicksElsewhereIgnored", {"\x1b[<0;69;8m\x1b[<0;30;8M\x1b[<2;69;10M", "q"}, false, 100,
     PlaybackEnd::stopKey, ""},
    {"OtherKeysIgnored", {"xyz1\x7f\t\x1b[3~\x1b[1;5A\x1bOP", "q"}, false, 100, PlaybackEnd::stopKey, ""},
    {"EnterStopsAndLeavesTheLineFeed", {" \r\n"}, true, 100, PlaybackEnd::stopKey, "\n"},
    {"LoneEscStopsAtTheNextKey", {"\x1b[C", "\x1b", " "}, false, 110, PlaybackEnd::stopKey, " "},
    {"PlusAndEqualsLouder", {"+=", "q"}, false, 100, PlaybackEnd::stopKey, "", "++"},
    {"MinusAndUnderscoreQuieter", {"-_-q"}, false, 100, PlaybackEnd::stopKey, "", "---"},
    {"MMutesEitherCase", {"m", "M", " ", "q"}, true, 100, PlaybackEnd::stopKey, "", "mm"},
    {"SoundKeysAmongSeeks", {"\x1b[V+\x1b[C-m\x1b[U", "\r"}, false, 110, PlaybackEnd::stopKey, "", "+-m"},
    {"KeypadPlusInASequenceIsNoSoundKey", {"\x1bOk", "q"}, false, 100, PlaybackEnd::stopKey, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, KeyPumpControlTest, ::testing::ValuesIn(kControlCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each status answer, whole or torn over reads, is counted once; it neither
// pauses, seeks nor ends the playback, and one nobody asked for is dropped.
TEST_F(KeyPumpTest, StatusAnswersReachTheControlAndNothingElse) {
  PlaybackControl control(stop, 100, 600);
  for (int i = 0; i < 4; ++i) control.statusRequested();
  pump = std::async(std::launch::async, [&] { keyPump(in, control); });
  conn->push("\x1b[0n");
  conn->push("\x1b[");
  conn->push("0n\x1b");
  conn->push("[3n");
  const auto until = Clock::now() + 10s;
  while (control.flow().unanswered > 1 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(control.flow().unanswered, 1);
  EXPECT_FALSE(ended(50ms));
  auto snap = control.snapshot();
  EXPECT_FALSE(snap.paused);
  EXPECT_EQ(snap.epoch, 0u);
  EXPECT_DOUBLE_EQ(snap.position, 100);
  // Three answers for the one request; the pause after them shows all were taken.
  conn->push("\x1b[0n\x1b[0n\x1b[0n ");
  while (!control.paused() && Clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(control.paused());
  EXPECT_EQ(control.flow().unanswered, 0);
  control.statusRequested();
  EXPECT_EQ(control.flow().unanswered, 1) << "the extra answers were not kept for later requests";
  conn->push("q");
  ASSERT_TRUE(ended(10s));
  EXPECT_EQ(control.ended(), PlaybackEnd::stopKey);
}

TEST_F(KeyPumpTest, RedrawAndCursorReportsGoToTheScreen) {
  PlaybackControl control(stop, 100, 600);
  std::mutex mu;
  std::vector<std::string> got;
  ScreenKeys screen{[&] {
                      std::lock_guard lk(mu);
                      got.push_back("redraw");
                    },
                    [&](int cols, int rows) {
                      std::lock_guard lk(mu);
                      got.push_back(strf("size %dx%d", cols, rows));
                    }};
  pump = std::async(std::launch::async, [&] { keyPump(in, control, {}, screen); });
  conn->push("[30;1");
  conn->push("00R[1;2R");
  conn->push("q");
  ASSERT_TRUE(ended(10s));
  EXPECT_EQ(control.ended(), PlaybackEnd::stopKey);
  EXPECT_FALSE(control.paused());
  std::lock_guard lk(mu);
  // The pump passes every report on: the playback knows whether it asked.
  EXPECT_EQ(got, (std::vector<std::string>{"redraw", "size 100x30", "size 2x1"}));
}

TEST_F(KeyPumpTest, SoundKeysWithoutASoundAreIgnored) {
  PlaybackControl control(stop, 100, 600);
  pump = std::async(std::launch::async, [&] { keyPump(in, control); });
  conn->push("+-m");
  conn->push("q");
  ASSERT_TRUE(ended(10s));
  EXPECT_EQ(control.ended(), PlaybackEnd::stopKey);
  EXPECT_FALSE(control.paused());
}

TEST_F(KeyPumpTest, ControlPumpLogsEachCommand) {
  testing::LogCapture logs;
  PlaybackControl control(stop, 100, 600);
  pump = std::async(std::launch::async, [&] { keyPump(in, control, [](SoundKey) {}); });
  conn->push(" ");
  ASSERT_TRUE(logs.waitFor("keyPump: pause"));
  conn->push(" ");
  ASSERT_TRUE(logs.waitFor("keyPump: resume"));
  conn->push("\x1b[D");
  ASSERT_TRUE(logs.waitFor("keyPump: seek -10"));
  conn->push("\x1b[6~");
  ASSERT_TRUE(logs.waitFor("keyPump: seek +60"));
  conn->push("-");
  ASSERT_TRUE(logs.waitFor("keyPump: sound quieter"));
  conn->push("\x1b[B");
  ASSERT_TRUE(ended(10s));
  EXPECT_TRUE(logs.has("keyPump: channel down"));
  EXPECT_TRUE(logs.has("keyPump: byte=0x20"));
  EXPECT_TRUE(logs.has("keyPump: byte=0x1b"));
  EXPECT_TRUE(logs.has("keyPump: exit"));
}

TEST_F(KeyPumpTest, ControlPumpLeavesTheInputWhenThePlaybackEndsElsewhere) {
  PlaybackControl control(stop, 0, 60);
  testing::LogCapture logs;
  pump = std::async(std::launch::async, [&] { keyPump(in, control); });
  conn->push("\x1b[");  // a key half sent when the video ends
  ASSERT_TRUE(logs.waitFor("keyPump: byte=0x1b"));
  EXPECT_FALSE(ended(100ms));
  stop.raise();
  ASSERT_TRUE(ended(10s));
  EXPECT_EQ(control.ended(), PlaybackEnd::none);
  conn->push("n");
  EXPECT_EQ(rest(), "n");
  for (const auto& l : logs.lines()) EXPECT_FALSE(l.starts_with("keyPump: read error")) << l;
}

TEST_F(KeyPumpTest, ControlPumpStopsOnAReadError) {
  PlaybackControl control(stop, 0, 60);
  testing::LogCapture logs;
  pump = std::async(std::launch::async, [&] { keyPump(in, control); });
  conn->push(" ");
  conn->close();
  ASSERT_TRUE(ended(10s));
  EXPECT_TRUE(stop.raised());
  EXPECT_EQ(control.ended(), PlaybackEnd::none) << "no key ended it";
  EXPECT_TRUE(logs.has("keyPump: read error EOF"));
}

}  // namespace
}  // namespace vidlark::term
