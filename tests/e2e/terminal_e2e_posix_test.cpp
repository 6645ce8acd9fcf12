// The built door against a terminal on a pty: the start-up probe, the
// unsupported-terminal end and the idle TV, as a caller's terminal sees them.
#include <gtest/gtest.h>

#include "base/text.h"
#include "e2e/pty_session.h"
#include "e2e/scripted_syncterm.h"
#include "e2e/terminal_bytes.h"
#include "screen/cabinet.h"

namespace vidlark::testing {
namespace {

using namespace std::chrono_literals;

// Each test plays one terminal on a pty: it waits for the probe at offset 0, writes that
// terminal's replies, then checks the screen bytes, the exit code and the log. Offsets returned by
// one wait are the starting points of later searches, so earlier output can't satisfy a later
// check. The door has to be ended by keys, either typed at the prompt or Enter at the notice,
// before the exit is awaited. Where the tail of the output matters, the output must also have
// closed first. One helper covers the plain start-up, a table of patterns covers mixed replies and
// settings, and two tests cover a silent terminal and a skipped probe.
const std::string kXtermDA = "\033[?63;1;2;4;6;9;15;16;22;28c";
// Like the reply above, this one lists parameter 4, which is what the door takes as sixel support;
// the table's refused terminal answers without it.
const std::string kMltermDA = "\033[?63;1;2;3;4;6;7;15;18;22;29c";

// Whether out, from offset from on, asks the terminal anything.
bool asksAnything(std::string_view out, std::size_t from = 0) {
  // The probe itself holds all of these, so callers that let it run must start the search at
  // kProbeQueries.size(), or the answer is true at once.
  for (std::string_view q : {"\033[6n", "\033[c", "\033[<c", "SyncTERM:Q", "\033[18t", "\033[?2;1;0S"})
    if (out.find(q, from) != std::string_view::npos) return true;
  return false;
}

// Answers the probe with reply and checks that the idle TV comes up right
// after it; then quits at the prompt. A CTerm terminal gets today's screen
// byte for byte, the start-up cue included.
void expectTVAfter(std::string_view reply, bool cterm) {
  // A failed ASSERT returns from this helper only, not from the test calling it; code added after
  // a call would still run.
  PtySession door({"-L"});
  ASSERT_EQ(door.waitFor(kProbeQueries, 30s), 0u) << "the probe is the first thing the terminal sees";
  door.write(reply);
  auto tv = door.waitFor(kTVStart, 30s);
  ASSERT_TRUE(tv) << quote(door.output());
  // Mouse reporting is switched on after the first screen is drawn, so the bytes between tv and
  // mouse are that whole screen.
  auto mouse = door.waitFor(kMouseOn, 30s, *tv);
  ASSERT_TRUE(mouse);
  EXPECT_FALSE(asksAnything(door.output(), kProbeQueries.size())) << "the probe is the only question";
  auto cue = door.output().find(kStartupCue, *tv);
  std::string screen = door.output().substr(*tv, *mouse - *tv);
  EXPECT_NE(screen.find("NO SIGNAL"), std::string::npos);
  EXPECT_NE(screen.find("SEARCH / URL"), std::string::npos);
  if (cterm) {
    ASSERT_NE(cue, std::string::npos);
    EXPECT_LT(cue, *mouse);
    // Cut at the cue instead of at the mouse switch, so that the ends_with below can show the
    // prompt frame was the last thing drawn before the tune.
    screen = door.output().substr(*tv, cue - *tv);
    EXPECT_NE(screen.find(screen::cabinetPicture()), std::string::npos);
    EXPECT_NE(screen.find("\033[12;29H\33[1m\33[97m  NO SIGNAL  \33[0m"), std::string::npos);
    EXPECT_NE(screen.find("SIGNED ON: \033[93mGUEST"), std::string::npos);
    EXPECT_TRUE(screen.ends_with("SEARCH / URL\033[96m ]\033[90m \257 \033[97m")) << "the prompt frame comes last";
  }

  door.write("q\r");
  auto st = door.waitExit(60s);
  ASSERT_TRUE(st) << quote(door.output());
  EXPECT_EQ(st->code, 0);
  // The exit can be seen before the last bytes are read from the pty; without this wait the check
  // of the output's end could look at a cut-off string.
  ASSERT_TRUE(door.waitOutputClosed(30s));
  std::string out = door.output();
  EXPECT_TRUE(out.ends_with(std::string(kMouseOff) + std::string(kRestore))) << quote(out.substr(*mouse));
  std::string log = door.log();
  // The log holds replies in escaped form, so the expected text goes through quote too.
  EXPECT_NE(log.find("terminal probe: replies " + quote(reply)), std::string::npos) << log;
  EXPECT_NE(log.find("sixel capability confirmed"), std::string::npos) << log;
  EXPECT_NE(log.find("video renderer: sixel"), std::string::npos) << log;
}

TEST(TerminalEndToEnd, SixelTerminalGetsTheTV) { expectTVAfter(kXtermDA, false); }

TEST(TerminalEndToEnd, CTermGetsTheTV) { expectTVAfter(kCTermReply, true); }

// One terminal the door may meet: what it sends back while the door probes
// (keys the caller types in between included, each piece one write), and
// what the door must decide.
struct Pattern {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  std::vector<std::string> env;
  std::vector<std::string> pieces;
  bool refused;                   ///< the unsupported-terminal notice instead of the TV
  std::vector<std::string> logs;  ///< decision lines that must be in the log
  std::string echo;               ///< typed text the prompt echoes
};

class TerminalPatternTest : public ::testing::TestWithParam<Pattern> {};

TEST_P(TerminalPatternTest, ProbedInOneExchange) {
  const Pattern& p = GetParam();
  PtySession door({"-L"}, p.env);
  ASSERT_EQ(door.waitFor(kProbeQueries, 30s), 0u) << quote(door.output());
  // Written back to back without waiting for the door, so it has to tell replies from typed keys
  // itself, however the bytes arrive grouped.
  for (const auto& piece : p.pieces) door.write(piece);
  if (p.refused) {
    // In the terminal's colours (grey on black first, every reset keeping it).
    auto box = door.waitFor("press ENTER to disconnect\033[0;37;40m", 30s);
    ASSERT_TRUE(box) << quote(door.output());
    EXPECT_TRUE(door.output().substr(kProbeQueries.size()).starts_with("\033[0;37;40m\033[2J\033[H\033[?25l\033[6;10H\033[91m"))
        << "the notice follows the probe at once";
    door.write("\r");
  } else {
    auto tv = door.waitFor(kTVStart, 30s);
    ASSERT_TRUE(tv) << quote(door.output());
    ASSERT_TRUE(door.waitFor(kPrompt, 30s, *tv));
    EXPECT_FALSE(asksAnything(door.output(), kProbeQueries.size())) << "the probe is the only question";
    // The keys typed while the door probed end at the prompt: they hold a
    // "q" and Enter, so the door ends without another key.
  }
  // Nothing is typed here for a terminal that got the TV: if the door lost the keys sent during
  // the probe, it would sit at the prompt and this wait would run out.
  auto st = door.waitExit(60s);
  ASSERT_TRUE(st) << quote(door.output()) << door.log();
  EXPECT_EQ(st->code, 0);
  ASSERT_TRUE(door.waitOutputClosed(30s));
  std::string out = door.output();
  if (!p.echo.empty()) {
    auto prompt = out.find(kPrompt);
    ASSERT_NE(prompt, std::string::npos);
    EXPECT_NE(out.find(p.echo, prompt), std::string::npos) << quote(out.substr(prompt));
  }
  std::string log = door.log();
  for (const auto& line : p.logs) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_NE(log.find(p.refused ? "showing exit screen" : "sixel capability confirmed"), std::string::npos) << log;
}

// The expected sizes follow from the replies, which give rows before columns and height before
// width. XtermLike reports 24;80 cells and a 480x312 sixel area: 480/80 = 6 and 312/24 = 13, hence
// 6x13. In the encoding test a cursor at column 2 means the two bytes were drawn as one letter
// (utf8), at column 3 as two (cp437). Da1Only types "cc", erases it with two DELs and then sends
// "q", so the echo is "cc" although the command is "q".
const Pattern kPatterns[] = {
    {"SyncTerm",
     {},
     {"q", std::string(kSyncTermCursorReports), wavOnlyReports(), "\r\033[=1;0-n", std::string(kCTermReply)},
     false,
     {"sixel: yes, CTerm (device attributes " + quote(kCTermReply) + ")", "charset: cp437 (CTerm)",
      "size: 80x25 cells (cursor report)", "cell: 0x0 pixels (not learnt)", "jpeg xl: no",
      "audio probe: using codec wav", "video renderer: sixel", "2 of "},
     "q"},
    {"XtermLike",
     {},
     {"\033[1;2R", "q", "\033[24;80R\033[?2;0;480;312S", "\r" + kXtermDA},
     false,
     {"sixel: yes, parameter 4", "charset: utf8 (a two-byte letter moved the cursor one column)",
      "size: 80x24 cells (cursor report)", "cell: 6x13 pixels (sixel geometry 480x312)", "jpeg xl: no",
      "audio probe: no libsndfile on client, audio disabled", "video renderer: sixel"},
     "q"},
    {"MltermLike",
     {},
     {"q\r\033[1;2R\033[24;80R\033[8;24;80t\033[6;22;10t\033[4;528;800t", "\033[?1;3;0S" + kMltermDA},
     false,
     {"charset: utf8 (a two-byte letter", "size: 80x24 cells (cursor report)", "cell: 10x22 pixels (cell size report)"},
     "q"},
    {"Da1Only",
     {},
     {"cc", "\x7f\x7fq\r", "\033[?62;4c"},
     false,
     {"sixel: yes, parameter 4", "charset: cp437 (no answer to the encoding test)", "size: 80x25 cells (not learnt)",
      "cell: 0x0 pixels (not learnt)", "6 of "},
     "cc"},
    {"SingleByteTerminalOf24Rows",
     {},
     {"\033[1;3R\033[24;80R", "q\r", kXtermDA},
     false,
     {"charset: cp437 (a two-byte letter moved the cursor two columns)", "size: 80x24 cells (cursor report)"},
     "q"},
    {"CharsetSetByTheSysop",
     {"VIDLARK_CHARSET=cp437"},
     {"q\r\033[1;2R\033[24;80R" + kXtermDA},
     false,
     {"charset: cp437 (VIDLARK_CHARSET)"},
     "q"},
    {"GarbageCharsetSetting",
     {"VIDLARK_CHARSET=latin1"},
     {"q\r\033[1;2R\033[24;80R" + kXtermDA},
     false,
     {"VIDLARK_CHARSET=\"latin1\" is none of auto, cp437, utf8: taken as auto", "charset: utf8"},
     "q"},
    {"Da1Without4IsRefusedAtOnce",
     {},
     {"\033[1;2R\033[24;80R\033[?62;22c"},
     true,
     {"sixel: no (device attributes \"\\x1b[?62;22c\")",
      "sixel NOT detected (raw=\"\\x1b[1;2R\\x1b[24;80R\\x1b[?62;22c\"), showing exit screen"},
     ""},
};

INSTANTIATE_TEST_SUITE_P(Patterns, TerminalPatternTest, ::testing::ValuesIn(kPatterns),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalEndToEnd, SilentTerminalGetsTheNoticeAfterTwoSecondsAndExitsZero) {
  PtySession door({"-L"});
  ASSERT_EQ(door.waitFor(kProbeQueries, 30s), 0u);
  auto box = door.waitFor("press ENTER to disconnect\033[0;37;40m", 30s);
  ASSERT_TRUE(box) << quote(door.output());
  // From the arrival of the probe's first byte to that of the first byte after it, which belongs
  // to the notice.
  auto waited = door.arrivalOf(kProbeQueries.size()) - door.arrivalOf(0);
  // The 100 ms below two seconds allow for this reader seeing the probe later than the door wrote
  // it, which shortens the measured time.
  EXPECT_GE(waited, 1900ms) << "the probe waits its 2 seconds for a terminal that answers nothing";
  EXPECT_LT(waited, 30s);
  door.write("\r");
  auto st = door.waitExit(60s);
  ASSERT_TRUE(st) << quote(door.output());
  EXPECT_EQ(st->code, 0);
  ASSERT_TRUE(door.waitOutputClosed(30s));
  std::string out = door.output();
  EXPECT_TRUE(out.starts_with(std::string(kProbeQueries) + "\033[0;37;40m\033[2J\033[H\033[?25l\033[6;10H\033[91m\311"))
      << quote(out);
  EXPECT_NE(out.find("\033[8;12HYour terminal does not support Sixel graphics."), std::string::npos);
  EXPECT_TRUE(out.ends_with("\033[0;37;40m\033[?25h\r\n" + std::string(kRestore))) << quote(out);
  // The TV never started, so neither its opening sequences nor the one that turns the mouse off
  // may appear.
  for (std::string_view never : {kTVStart, kStartupCue, kMouseOn, kMouseOff})
    EXPECT_EQ(out.find(never), std::string::npos) << quote(never);
  EXPECT_NE(door.log().find("sixel NOT detected (raw=\"\"), showing exit screen"), std::string::npos) << door.log();
}

TEST(TerminalEndToEnd, SkipProbeSendsNothingBeforeTheTV) {
  PtySession door({"-L"}, {"VIDLARK_SKIP_PROBE=1"});
  // Waiting for the mouse switch means the whole first screen has arrived before it is searched
  // for questions, here from offset 0 since no probe precedes it.
  ASSERT_TRUE(door.waitFor(kMouseOn, 30s)) << quote(door.output());
  EXPECT_FALSE(asksAnything(door.output())) << quote(door.output());
  door.write("quit\r");
  auto st = door.waitExit(60s);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
  std::string log = door.log();
  EXPECT_EQ(log.find("terminal probe"), std::string::npos);
  EXPECT_NE(log.find("video renderer: sixel"), std::string::npos);
}

}  // namespace
}  // namespace vidlark::testing
