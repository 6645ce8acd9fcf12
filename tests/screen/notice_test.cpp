/*
 * Checks the bytes that full-screen notices and music cues write, how error text is wrapped, and
 * which input ends a notice's wait. The fixture feeds scripted keys through a ConnInput and
 * captures the output. Keys are queued, or the connection closed, before the call where one thread
 * is enough; std::async serves the test that must see the notice still waiting. Expected screens
 * are partly built with helpers such as clearScreenArea and drawTV, so those parts pin order and
 * placement, not the helpers' own bytes.
 */
#include "screen/notice.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/text.h"
#include "screen/music_cue.h"
#include "screen/tv.h"
#include "test_util.h"

namespace vidlark::screen {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// totalLen counts the blank too: words(45, 52) gives 45 a's, a blank and 6 b's. It must be greater
// than firstLen, or the unsigned subtraction wraps and the string constructor throws.
std::string words(std::size_t firstLen, std::size_t totalLen) {
  // A word of firstLen bytes, a blank, then one word filling up to totalLen.
  return std::string(firstLen, 'a') + " " + std::string(totalLen - firstLen - 1, 'b');
}

// A line breaks at a blank only if that blank has an index from 41 to 50; otherwise it is cut hard
// at 51 bytes. With the blank at index 40 the first line is 40 a's, the blank and 10 b's, which
// leaves 9 b's for the second. A blank at the cut itself is dropped, as "bb" shows.
TEST(WrapErrorTest, Table) {
  const struct {
    const char* name;
    std::string message;
    std::vector<std::string> want;
  } cases[] = {
      {"Empty", "", {}},
      {"OnlyBlanks", " \t\n ", {}},
      {"NoSpaces120", std::string(120, 'x'), {std::string(51, 'x'), std::string(51, 'x'), std::string(18, 'x')}},
      {"Exactly51", std::string(51, 'x'), {std::string(51, 'x')}},
      {"CutAtSpace45", words(45, 52), {std::string(45, 'a'), std::string(6, 'b')}},
      {"SpaceAt41Counts", words(41, 60), {std::string(41, 'a'), std::string(18, 'b')}},
      {"SpaceAt40IsTooEarly", words(40, 60), {std::string(40, 'a') + " " + std::string(10, 'b'), std::string(9, 'b')}},
      {"SpaceAt30CutsInsideTheNextWord",
       words(30, 60),
       {std::string(30, 'a') + " " + std::string(20, 'b'), std::string(9, 'b')}},
      {"RunsAndBreaksJoined", "  yt-dlp   failed:\n\n  HTTP  error 403\t ", {"yt-dlp failed: HTTP error 403"}},
      {"RunsJoinedBeforeMeasuring", "a" + std::string(60, ' ') + "b", {"a b"}},
      {"SpaceRightAtTheWidthIsNotWithinIt", std::string(51, 'a') + " bb", {std::string(51, 'a'), "bb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapError(c.message, 51), c.want) << c.name;
}

class NoticeTest : public ::testing::Test {
 protected:
  // Must stay declared before in, which is constructed from it. The test keeps this pointer so
  // that it can push keys or close the connection while a notice is reading.
  std::shared_ptr<testing::ScriptedReader> conn = std::make_shared<testing::ScriptedReader>();
  term::ConnInput in{conn};
  testing::CaptureWriter out;
  bbs::UserInfo user = bbs::guestUser();

  // Draws into a writer of its own, so that out keeps only what the notice wrote.
  std::string tv() {
    testing::CaptureWriter w;
    drawTV(w, user);
    return w.text();
  }
};

TEST_F(NoticeTest, ShowFatalDrawsWaitsForAKeyAndRedraws) {
  // The last blank is at index 14, too early to break at, so the text wraps into 51 bytes (36 of
  // the e's) and a second line of 24 e's.
  const std::string message = "yt-dlp exited: " + std::string(60, 'e');
  auto done = std::async(std::launch::async, [&] { showFatal(out, in, user, message); });
  conn->push("\x1b[A");  // a cursor key does not close the notice
  conn->push("\x1b[<0;20;10M");
  // Running into the timeout proves that neither the cursor key nor the mouse report ended the
  // wait. It also gives the notice time to finish drawing before out is read below.
  EXPECT_EQ(done.wait_for(150ms), std::future_status::timeout);

  testing::CaptureWriter want;
  put(want, musicCue("T140L8O4CO3AL4G"));
  clearScreenArea(want);
  put(want, "\033[91m\033[1m\033[5;11HERROR\033[0m");
  put(want, "\033[6;11H\033[37m" + wrapError(message, 51)[0] + "\033[0m");
  put(want, "\033[7;11H\033[37m" + wrapError(message, 51)[1] + "\033[0m");
  put(want, "\033[24;1H\033[K\033[24;2H\33[93mpress ENTER to continue\33[0m\033[0m");
  EXPECT_EQ(out.text(), want.text());

  conn->push("\x1b");  // a lone ESC closes it at the next key, which stays unread
  std::this_thread::sleep_for(20ms);
  conn->push("x");
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(out.text(), want.text() + tv());
  EXPECT_EQ(*in.readByte(), 'x');
}

TEST_F(NoticeTest, ShowFatalShowsAtMost16Lines) {
  std::string message;
  // Each word is 7 + 44 = 51 bytes and fills one line exactly, so the 20 words would need 20
  // lines. Sixteen lines from row 6 end on row 21 with line15.
  for (int i = 0; i < 20; ++i) message += strf("line%02d-", i) + std::string(44, 'z') + " ";
  conn->push("\r");
  showFatal(out, in, user, message);
  std::string got = out.text();
  EXPECT_NE(got.find("\033[21;11H\033[37mline15-"), std::string::npos);
  EXPECT_EQ(got.find("line16-"), std::string::npos);
  EXPECT_EQ(got.find("\033[22;11H"), std::string::npos);
}

// A tool's standard error as it came: only its printable text is drawn, and
// the notice's own sequences stay the only ones between ERROR and the status.
TEST_F(NoticeTest, ShowFatalDrawsOnlyThePrintableTextOfAToolsError) {
  // The CSI, OSC and DCS sequences vanish whole, also those begun by the one-byte or UTF-8 form of
  // 0x9b; line breaks and the tab become single blanks, and the two bytes of é become one question
  // mark. The literals are split after \x9b because a hex escape would otherwise swallow the
  // digits that follow.
  const std::string message =
      "ERROR: \033[2J\033]0;owned\007HTTP Error 404:\r\nNot\tFound \033P0;0;8q\"1;1;8;8#0;2;0;0;0#0~~~~\033\\"
      "(\xc2\x9b" "31mcaf\xc3\xa9\x7f\x9b" "2J)\r";
  conn->push("\r");
  showFatal(out, in, user, message);
  std::string got = out.text();
  const std::string start = "\033[5;11HERROR\033[0m";
  const std::string end = "\033[24;1H";
  auto from = got.find(start);
  ASSERT_NE(from, std::string::npos);
  auto to = got.find(end, from);
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(got.substr(from + start.size(), to - from - start.size()),
            "\033[6;11H\033[37mERROR: HTTP Error 404: Not Found (caf?)\033[0m");
}

TEST_F(NoticeTest, ShowFatalWithEmptyMessageAndLostConnection) {
  conn->close();
  showFatal(out, in, user, "");
  std::string got = out.text();
  EXPECT_NE(got.find("\033[5;11HERROR\033[0m\033[24;1H"), std::string::npos) << "ERROR alone, then the status";
  EXPECT_TRUE(got.ends_with(tv())) << "the TV is redrawn even when the read fails";
}

std::string unsupportedScreen() {
  std::string s = "\033[2J\033[H\033[?25l";
  // The top edge runs from column 10 over 58 cells to the corner in column 69, where the right
  // side stands on rows 7 to 13. Colours carry over from one piece to the next, so the order of
  // the pieces matters.
  s += "\033[6;10H\033[91m\311" + std::string(58, '\315') + "\273";
  for (int r = 7; r <= 13; ++r)
    s += "\033[" + std::to_string(r) + ";10H\272" + std::string(58, ' ') + "\033[" + std::to_string(r) + ";69H\272";
  s += "\033[14;10H\310" + std::string(58, '\315') + "\274";
  s += "\033[7;12H\033[93m\033[1mVIDLARK 3000\033[0m\033[37m";
  s += "\033[8;12HYour terminal does not support Sixel graphics.";
  s += "\033[9;12HThis door requires \033[96mSyncTERM\033[37m or another sixel-";
  s += "\033[10;12Hcapable client (foot, WezTerm, xterm -ti vt340, mlterm).";
  s += "\033[11;12H\033[90mTested terminals that WON'T work here:";
  s += "\033[12;12H\033[90m  NetRunner, MagiTerm, IGTerm, classic PuTTY";
  s += "\033[13;12H\033[93mpress ENTER to disconnect\033[0m";
  return s;
}

TEST_F(NoticeTest, UnsupportedNoticeEndsAtTheFirstInputAndDiscardsIt) {
  conn->push("\r\n");
  showUnsupportedAndExit(out, in, 60s);
  EXPECT_EQ(out.text(), unsupportedScreen() + "\033[0m\033[?25h\r\n");
  // An empty string means that 50 ms passed with nothing to read, so the \n was discarded along
  // with the \r. A failed read would give <eof>.
  EXPECT_EQ(in.readSome(Clock::now() + 50ms, 256).value_or("<eof>"), "");
}

TEST_F(NoticeTest, UnsupportedNoticeEndsByItselfWhenNobodyAnswers) {
  auto t0 = Clock::now();
  showUnsupportedAndExit(out, in, 300ms);
  EXPECT_GE(Clock::now() - t0, 300ms);
  EXPECT_EQ(out.text(), unsupportedScreen() + "\033[0m\033[?25h\r\n");
}

TEST_F(NoticeTest, UnsupportedNoticeEndsWhenTheConnectionDrops) {
  conn->close();
  auto t0 = Clock::now();
  showUnsupportedAndExit(out, in, 60s);
  // Far below the 60 s limit, so it was the closed connection that ended the wait, with room for a
  // slow machine.
  EXPECT_LT(Clock::now() - t0, 30s);
  EXPECT_TRUE(out.text().ends_with("\033[0m\033[?25h\r\n"));
}

TEST(MusicCueTest, Table) {
  const struct {
    std::string_view music;
    const char* want;
  } cases[] = {
      {kStartupCue, "\033[|MBT180L16O4CEGO5C\016"},
      {kInputCue, "\033[|MBT200L32O5GO6C\016"},
      {kQuitCue, "\033[|MBT200L32O4G\016"},
      {kErrorCue, "\033[|MBT140L8O4CO3AL4G\016"},
  };
  // musicCue returns the sequence and playCue writes it; both must give the same bytes, with the
  // music between the "\033[|MB" prefix and the closing 0x0E.
  for (const auto& c : cases) {
    EXPECT_EQ(musicCue(c.music), c.want);
    testing::CaptureWriter out;
    playCue(out, c.music);
    EXPECT_EQ(out.text(), c.want);
  }
}

}  // namespace
}  // namespace vidlark::screen
