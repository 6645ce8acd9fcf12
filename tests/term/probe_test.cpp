/*
 * Checks how a terminal's identity is learnt from the bytes it sends back to a burst of queries.
 * The lower layers are tested first, on plain strings: predicates on single replies, then the
 * scanner that parts replies from typed keys, then the judging of those replies. The later tests
 * run the whole exchange, where a scripted connection feeds the input under test and a fake
 * terminal pushes its answers into that same connection from a thread. Through all of it one rule
 * holds: bytes that are not taken as replies must reach the next reader, in order.
 */
#include "term/probe.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "base/text.h"
#include "test_util.h"

namespace vidlark::term {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A parameter has to be 4 as a whole number, so 44 and 14 do not count, while blanks around it do
// no harm. The "<" reply is looked at as well as the "?" one: a first reply without 4 followed by
// "<0;4c" still gives true.
TEST(SixelParamsHave4Test, Table) {
  const struct {
    const char* text;
    bool want;
  } cases[] = {
      {"\x1b[?62;4;6c", true},
      {"\x1b[?4c", true},
      {"\x1b[?62; 4 ;6c", true},
      {"\x1b[?62;22c", false},
      {"\x1b[?62;44;14c", false},
      {"\x1b[?62;22c\x1b[<0;4c", true},
      {"\x1b[<0;4c", true},
      {"\x1b[?62;22c\x1b[?4c", false},  // only the first DA1 reply counts
      {"\x1b[?62;4", false},             // no final "c" yet
      {"4;4c", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sixelParamsHave4(c.text), c.want) << c.text + 1;
}

// The reply is found anywhere in the bytes, and its answer has to be the single digit 1: both 2
// and 11 give false. It must be complete up to the "n" and start with ESC.
TEST(JxlSupportsResponseTest, Table) {
  const struct {
    const char* bytes;
    bool want;
  } cases[] = {
      {"\x1b[=1;1-n", true},
      {"junk\x1b[=1;1-nmore", true},
      {"\x1b[=1;0-n", false},
      {"\x1b[=1;2-n", false},
      {"\x1b[=1;0-n\x1b[=1;1-n", false},  // the first match decides
      {"\x1b[=1;x-n\x1b[=1;1-n", true},   // not a match, so the next one decides
      {"\x1b[=1;11-n", false},
      {"\x1b[=1;1-", false},
      {"[=1;1-n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(jxlSupportsResponse(c.bytes), c.want) << c.bytes;
}

// The five numbers must be followed by a semicolon: "109;c" passes with nothing after it, "109c"
// does not. Text and other replies may stand in front.
TEST(HasCTermIDTest, Table) {
  EXPECT_TRUE(hasCTermID("\x1b[=67;84;101;114;109;1;316c"));
  EXPECT_TRUE(hasCTermID("x\x1b[?4c\x1b[=67;84;101;114;109;c"));
  EXPECT_FALSE(hasCTermID("\x1b[=67;84;101;114;109c"));
  EXPECT_FALSE(hasCTermID("[=67;84;101;114;109;1;316c"));
}

// What a terminal sends while it is probed: replies, and keys typed in between.
struct ScanCase {
  const char* name;
  std::vector<std::string> chunks;  ///< each given to one feed()
  // Whole sequences in order of arrival, each joined again if it came in several chunks.
  std::vector<std::string> replies;
  // All the remaining bytes, in order, including sequences that look like replies but have the
  // wrong shape.
  std::string typed;
  // Expected of haveDA1() once all chunks are fed, before finish() is called.
  bool da1;
};

class ReplyScannerTest : public ::testing::TestWithParam<ScanCase> {};

// haveDA1() is asked before finish() because it has to be right while bytes still arrive. The
// typed bytes are compared after finish(), when a sequence still incomplete must have gone to the
// keys: "\x1b[?62;4" without its "c" ends up there.
TEST_P(ReplyScannerTest, SortsRepliesFromKeys) {
  const ScanCase& c = GetParam();
  ReplyScanner scan;
  for (const auto& chunk : c.chunks) scan.feed(chunk);
  EXPECT_EQ(scan.haveDA1(), c.da1);
  scan.finish();
  EXPECT_EQ(scan.replies(), c.replies);
  // Both sides are quoted so that a failure prints escape bytes as text instead of sending them to
  // the console.
  EXPECT_EQ(quote(scan.typed()), quote(c.typed));
}

// The same bytes cut at every place give the same result.
TEST_P(ReplyScannerTest, AnySplitGivesTheSameResult) {
  const ScanCase& c = GetParam();
  std::string all;
  for (const auto& chunk : c.chunks) all += chunk;
  // The bound is inclusive, so the first and last rounds feed one empty piece; for 10 bytes there
  // are 11 rounds. An empty feed() must therefore change nothing.
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    ReplyScanner scan;
    scan.feed(all.substr(0, cut));
    scan.feed(all.substr(cut));
    scan.finish();
    EXPECT_EQ(scan.replies(), c.replies) << "cut at " << cut;
    EXPECT_EQ(quote(scan.typed()), quote(c.typed)) << "cut at " << cut;
  }
  // One byte at a time makes the scanner carry its state over every boundary at once. Each view
  // points at the loop's own copy of the byte and is dead after the call, so feed() has to copy
  // what it holds back.
  ReplyScanner bytewise;
  for (char b : all) bytewise.feed(std::string_view(&b, 1));
  bytewise.finish();
  EXPECT_EQ(bytewise.replies(), c.replies);
  EXPECT_EQ(quote(bytewise.typed()), quote(c.typed));
}

// These two strings are built at run time in order of definition, so they must stay above the
// tables that join them into their rows.
const std::string kXtermDA = "\x1b[?63;1;2;4;6;9;15;16;22;28c";
// Counts as the reply that ends the wait, although it has no "?": the SyncTermReports row expects
// da1 with no "?...c" reply in it.
const std::string kCTermID = "\x1b[=67;84;101;114;109;1;316c";

// A sequence is a reply only if its shape fits. A cursor report has exactly two numbers and no
// "?", so "1;2;3R" and "5R" stay keys; a status answer is 0n or 3n, so 5n stays too. The length
// limit counts what lies between "[" and the final byte: "?" and 63 digits make 64 and are taken,
// "?" and 70 digits make 71 and are typed bytes. An ESC inside a sequence gives up the part before
// it, which goes to the keys, and starts afresh.
const ScanCase kScanCases[] = {
    {"XtermAnswersInOneRead",
     {"\x1b[1;2R\x1b[24;80R\x1b[?2;0;480;312S" + kXtermDA},
     {"\x1b[1;2R", "\x1b[24;80R", "\x1b[?2;0;480;312S", kXtermDA},
     "",
     true},
    {"MltermWindowReports",
     {"\x1b[8;24;80t\x1b[6;22;10t", "\x1b[4;528;800t\x1b[?1;3;0S"},
     {"\x1b[8;24;80t", "\x1b[6;22;10t", "\x1b[4;528;800t", "\x1b[?1;3;0S"},
     "",
     false},
    {"SyncTermReports",
     {"\x1b[=7;100;1n\x1b[=7;101;1;2;1n\x1b[=1;1-n\x1b[<0;1;3;4;5;6;7c" + kCTermID},
     {"\x1b[=7;100;1n", "\x1b[=7;101;1;2;1n", "\x1b[=1;1-n", "\x1b[<0;1;3;4;5;6;7c", kCTermID},
     "",
     true},
    {"StatusAnswersAmongKeys",
     {"q\x1b[0n", "\x1b[3", "n\x1b[5n\x1b[?0n" + kXtermDA},
     {"\x1b[0n", "\x1b[3n", kXtermDA},
     "q\x1b[5n\x1b[?0n",
     true},
    {"NegativeNumberInAReport", {"\x1b[=7;101;-1;2;1n"}, {"\x1b[=7;101;-1;2;1n"}, "", false},
    {"CcTypedBeforeTheReply", {"cc", kXtermDA}, {kXtermDA}, "cc", true},
    {"KeysBetweenAndAfterReplies",
     {"l", "\x1b[1;3R", "s\r", "\x1b[25;80R" + kXtermDA + "q"},
     {"\x1b[1;3R", "\x1b[25;80R", kXtermDA},
     "ls\rq",
     true},
    {"CursorAndEditingKeysStayKeys",
     {"\x1b[A\x1b[1;5D\x1b[3~", kXtermDA},
     {kXtermDA},
     "\x1b[A\x1b[1;5D\x1b[3~",
     true},
    {"MouseReportIsNotAReply", {"\x1b[<0;3;4M", kXtermDA}, {kXtermDA}, "\x1b[<0;3;4M", true},
    {"EscapeKeyBeforeAReply", {"\x1b", kXtermDA}, {kXtermDA}, "\x1b", true},
    {"AltKeyBeforeAReply", {"\x1bx" + kXtermDA}, {kXtermDA}, "\x1bx", true},
    {"ControlByteBreaksASequence", {"\x1b[1\r", kXtermDA}, {kXtermDA}, "\x1b[1\r", true},
    {"EscapeInsideASequenceStartsAnother", {"\x1b[?62;\x1b[?62;4c"}, {"\x1b[?62;4c"}, "\x1b[?62;", true},
    {"OverlongSequenceIsGarbage",
     {"\x1b[?" + std::string(70, '1') + "c"},
     {},
     "\x1b[?" + std::string(70, '1') + "c",
     false},
    {"BodyOf64IsTheLongestTaken",
     {"\x1b[?" + std::string(63, '1') + "c"},
     {"\x1b[?" + std::string(63, '1') + "c"},
     "",
     true},
    {"UnaskedDeviceAttributesAreNotDA1", {"\x1b[>0;95;0c"}, {}, "\x1b[>0;95;0c", false},
    {"CursorReportShapes",
     {"\x1b[1;2;3R\x1b[?1;2R\x1b[5R\x1b[12;40R"},
     {"\x1b[12;40R"},
     "\x1b[1;2;3R\x1b[?1;2R\x1b[5R",
     false},
    {"WindowReportShapes", {"\x1b[3;1;1t\x1b[8;24t\x1b[6;22;10t"}, {"\x1b[6;22;10t"}, "\x1b[3;1;1t\x1b[8;24t", false},
    {"UnfinishedReplyAtTheEndIsTyped", {"\x1b[?62;4"}, {}, "\x1b[?62;4", false},
    {"LoneEscapeAtTheEndIsTyped", {"a\x1b"}, {}, "a\x1b", false},
    {"EightBitBytesAreKeys", {"\xc3\xa9\xff", kXtermDA}, {kXtermDA}, "\xc3\xa9\xff", true},
    {"Nothing", {}, {}, "", false},
};

// The row's name becomes part of the test's name, so names must be unique within a table and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReplyScannerTest, ::testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Letter case is ignored, but nothing is trimmed or guessed: " cp437" and "utf-8" fall back to
// automatic and are logged. Unset and empty mean automatic too, without a log line.
TEST(ParseCharsetSettingTest, Table) {
  const struct {
    // Without a value the variable is unset, which is a different input from an empty string.
    std::optional<std::string> value;
    CharsetSetting want;
    bool logged;
  } cases[] = {
      {std::nullopt, CharsetSetting::automatic, false}, {"", CharsetSetting::automatic, false},
      {"auto", CharsetSetting::automatic, false},       {"AUTO", CharsetSetting::automatic, false},
      {"cp437", CharsetSetting::cp437, false},          {"CP437", CharsetSetting::cp437, false},
      {"utf8", CharsetSetting::utf8, false},            {"UTF8", CharsetSetting::utf8, false},
      {"utf-8", CharsetSetting::automatic, true},       {" cp437", CharsetSetting::automatic, true},
      {"\x1b[2J", CharsetSetting::automatic, true},
  };
  for (const auto& c : cases) {
    // A capture for each row, so that the count below holds that row's lines alone.
    testing::LogCapture log;
    EXPECT_EQ(parseCharsetSetting(c.value), c.want) << c.value.value_or("(unset)");
    EXPECT_EQ(log.lines().size(), c.logged ? 1u : 0u) << c.value.value_or("(unset)");
    // The expectation above does not stop the test when it fails, so the emptiness check is what
    // keeps index 0 valid.
    if (c.logged && !log.lines().empty()) {
      // The value is logged in quoted form, so the "\x1b[2J" row shows up as text rather than as a
      // raw control sequence.
      EXPECT_EQ(log.lines()[0], "VIDLARK_CHARSET=" + quote(*c.value) + " is none of auto, cp437, utf8: taken as auto");
    }
  }
}

// The decisions from a terminal's replies, and the log line of each.
struct JudgeCase {
  const char* name;
  std::vector<std::string> replies;
  CharsetSetting setting;
  // Members a row leaves out are expected at their defaults. CTermOnAUtf8Setting relies on this:
  // its cursor report says 25 rows of 80 columns, and it names neither.
  TerminalInfo want;
  bool jxl;
  std::vector<std::string> logs;  ///< lines that must be among the log
};

class JudgeRepliesTest : public ::testing::TestWithParam<JudgeCase> {};

// Each row's replies go straight to judgeReplies(), with no connection or scanner, so a wrong
// result here lies in the decision and not in the reading.
TEST_P(JudgeRepliesTest, Decides) {
  const JudgeCase& c = GetParam();
  testing::LogCapture log;
  ProbeFindings f = judgeReplies(c.replies, c.setting);
  const TerminalInfo& t = f.terminal;
  // A 4 in either device attributes reply is enough, and so is the CTerm identity alone. The
  // identity alone sets cterm: CTermAttributesList4 has a "<0;4c" reply, gets sixel, and still is
  // no CTerm.
  EXPECT_EQ(t.sixel, c.want.sixel);
  EXPECT_EQ(t.cterm, c.want.cterm);
  // The order is: the user's setting, then the CTerm identity, then the encoding test. In that
  // test column 2 ("1;2R") means the two bytes were drawn as one letter, so utf8, and column 3
  // means two glyphs, so cp437. Without an answer it is cp437.
  EXPECT_EQ(t.charset, c.want.charset);
  // The size comes from the second cursor report, or from the "8;24;80t" window report if there is
  // none. A report of 0;0 is ignored and the default stays.
  EXPECT_EQ(t.cols, c.want.cols);
  EXPECT_EQ(t.rows, c.want.rows);
  // A cell size report is used as it is; otherwise pixels are divided by cells: 480x312 on 80x24
  // gives 6x13. A side at 1000 may be cut short, so it is worked out from the other: 648/24 = 27
  // high gives 13 wide, where 1000/80 would give 12. With both sides at 1000 on 100x30 the result
  // is 10x34, as 33.3 is rounded up. The text area in pixels comes before the geometry: 880/110 =
  // 8 and 504/28 = 18.
  EXPECT_EQ(t.cellWidth, c.want.cellWidth);
  EXPECT_EQ(t.cellHeight, c.want.cellHeight);
  // True for "0n" and for "3n" alike: what counts is that the terminal answered, not the state it
  // reports.
  EXPECT_EQ(t.statusReports, c.want.statusReports);
  EXPECT_EQ(f.jxl, c.jxl);
  // The findings keep the replies as one string in order, with none left out, so even a report
  // whose numbers were ignored has to be in it.
  std::string joined;
  for (const auto& r : c.replies) joined += r;
  EXPECT_EQ(f.replies, joined);
  for (const auto& line : c.logs) EXPECT_TRUE(log.has(line)) << line;
  // The count is exact: a decision logs its line even when nothing was learnt, and a further log
  // line in judgeReplies() breaks every row.
  EXPECT_EQ(log.lines().size(), 6u) << "one line for each of sixel, charset, size, cell, status reports, JPEG XL";
}

// The setting and the result are different types: automatic is a possible setting, but a judged
// terminal has a definite charset.
constexpr auto kAuto = CharsetSetting::automatic;
constexpr auto kCp437 = Charset::cp437;
constexpr auto kUtf8 = Charset::utf8;

// Rows with an empty log list still check the number of lines. Numbers out of range are dropped
// without harm to the rest: in HugeCellsIgnored the 900x700 cell goes, while the 80x24 size from
// the cursor report stays.
const JudgeCase kJudgeCases[] = {
    {"SyncTerm",
     {"\x1b[1;3R", "\x1b[25;80R", "\x1b[=7;100;1n", "\x1b[=1;1-n", "\x1b[<0;1;3;4;5;6;7c", kCTermID},
     kAuto,
     {.sixel = true, .cterm = true, .charset = kCp437, .cols = 80, .rows = 25},
     true,
     {"sixel: yes, CTerm (device attributes " + quote("\x1b[<0;1;3;4;5;6;7c" + kCTermID) + ")", "charset: cp437 (CTerm)",
      "size: 80x25 cells (cursor report)", "cell: 0x0 pixels (not learnt)", "jpeg xl: the terminal shows it"}},
    {"XtermAnsweringTheStatusRequest",
     {"\x1b[1;2R", "\x1b[24;80R", "\x1b[0n", kXtermDA},
     kAuto,
     {.sixel = true, .charset = kUtf8, .cols = 80, .rows = 24, .statusReports = true},
     false,
     {"status reports: answered"}},
    {"FaultStatusIsAnAnswerToo",
     {"\x1b[3n", kCTermID},
     kAuto,
     {.sixel = true, .cterm = true, .statusReports = true},
     false,
     {"status reports: answered"}},
    {"SyncTermThatAnswersOnlyItsIdentity",
     {kCTermID},
     kAuto,
     {.sixel = true, .cterm = true},
     false,
     {"size: 80x25 cells (not learnt)", "status reports: no answer", "jpeg xl: no"}},
    {"CTermOnAUtf8Setting",
     {"\x1b[1;3R", "\x1b[25;80R", kCTermID},
     CharsetSetting::utf8,
     {.sixel = true, .cterm = true, .charset = kUtf8},
     false,
     {"charset: utf8 (VIDLARK_CHARSET)"}},
    {"Xterm",
     {"\x1b[1;2R", "\x1b[24;80R", "\x1b[?2;0;480;312S", kXtermDA},
     kAuto,
     {.sixel = true, .charset = kUtf8, .cols = 80, .rows = 24, .cellWidth = 6, .cellHeight = 13},
     false,
     {"sixel: yes, parameter 4 (device attributes " + quote(kXtermDA) + ")",
      "charset: utf8 (a two-byte letter moved the cursor one column)", "size: 80x24 cells (cursor report)",
      "cell: 6x13 pixels (sixel geometry 480x312)", "jpeg xl: no"}},
    {"XtermBigFontOn25Rows",
     {"\x1b[1;2R", "\x1b[25;80R", "\x1b[?2;0;960;575S", kXtermDA},
     kAuto,
     {.sixel = true, .charset = kUtf8, .cols = 80, .rows = 25, .cellWidth = 12, .cellHeight = 23},
     false,
     {}},
    // xterm -fa Monospace -fs 14: 13 x 27 cells, 1040 x 648 pixels, but its
    // answer stops at its largest graphic, 1000 pixels.
    {"XtermLargeFontWidthAtTheCap",
     {"\x1b[1;2R", "\x1b[24;80R", "\x1b[?2;0;1000;648S", kXtermDA},
     kAuto,
     {.sixel = true, .charset = kUtf8, .cols = 80, .rows = 24, .cellWidth = 13, .cellHeight = 27},
     false,
     {"cell: 13x27 pixels (sixel geometry 1000x648, its width at xterm's cap: from the height)"}},
    // -fs 16: 15 x 31 cells.
    {"XtermLargerFontWidthAtTheCap",
     {"\x1b[1;2R", "\x1b[24;80R", "\x1b[?2;0;1000;744S", kXtermDA},
     kAuto,
     {.sixel = true, .charset = kUtf8, .cols = 80, .rows = 24, .cellWidth = 15, .cellHeight = 31},
     false,
     {}},
    // A tall window: the height at the cap, the width whole.
    {"XtermHeightAtTheCap",
     {"\x1b[1;2R", "\x1b[50;80R", "\x1b[?2;0;960;1000S", kXtermDA},
     kAuto,
     {.sixel = true, .charset = kUtf8, .cols = 80, .rows = 50, .cellWidth = 12, .cellHeight = 25},
     false,
     {"cell: 12x25 pixels (sixel geometry 960x1000, its height at xterm's cap: from the width)"}},
    // A large font in a wide window: what the cap shows is a lower bound.
    {"XtermBothSidesAtTheCap",
     {"\x1b[1;2R", "\x1b[30;100R", "\x1b[?2;0;1000;1000S", kXtermDA},
     kAuto,
     {.sixel = true, .charset = kUtf8, .cols = 100, .rows = 30, .cellWidth = 10, .cellHeight = 34},
     false,
     {}},
    // konsole answers its largest graphic; its text area in pixels is the truth.
    {"LargestGraphicGivesWayToTheTextArea",
     {"\x1b[1;2R", "\x1b[28;110R", "\x1b[4;504;880t", "\x1b[?2;0;16384;16384S", "\x1b[?62;1;4c"},
     kAuto,
     {.sixel = true, .charset = kUtf8, .cols = 110, .rows = 28, .cellWidth = 8, .cellHeight = 18},
     false,
     {"cell: 8x18 pixels (text area 880x504 pixels)"}},
    {"XtermOnACp437Setting",
     {"\x1b[1;2R", "\x1b[24;80R", kXtermDA},
     CharsetSetting::cp437,
     {.sixel = true, .charset = kCp437, .cols = 80, .rows = 24},
     false,
     {"charset: cp437 (VIDLARK_CHARSET)"}},
    {"Mlterm",
     {"\x1b[1;2R", "\x1b[24;80R", "\x1b[8;24;80t", "\x1b[6;22;10t", "\x1b[4;528;800t", "\x1b[?1;3;0S",
      "\x1b[?63;1;2;3;4;6;7;15;18;22;29c"},
     kAuto,
     {.sixel = true, .charset = kUtf8, .cols = 80, .rows = 24, .cellWidth = 10, .cellHeight = 22},
     false,
     {"cell: 10x22 pixels (cell size report)"}},
    {"TextAreaInPixelsOnly",
     {"\x1b[1;2R", "\x1b[30;100R", "\x1b[4;480;800t", kXtermDA},
     kAuto,
     {.sixel = true, .charset = kUtf8, .cols = 100, .rows = 30, .cellWidth = 8, .cellHeight = 16},
     false,
     {"cell: 8x16 pixels (text area 800x480 pixels)"}},
    {"WindowReportGivesTheSizeWithoutCursorReports",
     {"\x1b[8;24;80t", "\x1b[?2;0;480;312S", kXtermDA},
     kAuto,
     {.sixel = true, .charset = kCp437, .cols = 80, .rows = 24, .cellWidth = 6, .cellHeight = 13},
     false,
     {"charset: cp437 (no answer to the encoding test)", "size: 80x24 cells (window report)"}},
    {"SingleByteTerminalOf24Rows",
     {"\x1b[1;3R", "\x1b[24;80R", kXtermDA},
     kAuto,
     {.sixel = true, .charset = kCp437, .cols = 80, .rows = 24},
     false,
     {"charset: cp437 (a two-byte letter moved the cursor two columns)"}},
    {"Da1OnlyWith4",
     {"\x1b[?62;4c"},
     kAuto,
     {.sixel = true},
     false,
     {"charset: cp437 (no answer to the encoding test)", "size: 80x25 cells (not learnt)",
      "cell: 0x0 pixels (not learnt)"}},
    {"Da1OnlyWithout4", {"\x1b[?62;22c"}, kAuto, {}, false, {"sixel: no (device attributes \"\\x1b[?62;22c\")"}},
    {"CTermAttributesList4", {"\x1b[<0;4c", "\x1b[?62;22c"}, kAuto, {.sixel = true}, false, {}},
    {"Only44And14", {"\x1b[?62;44;14c"}, kAuto, {}, false, {}},
    {"NoReplyAtAll", {}, kAuto, {}, false, {"sixel: no (device attributes \"\")", "jpeg xl: no"}},
    {"GeometryIgnoredWithoutTheSize",
     {"\x1b[?2;0;480;312S", kXtermDA},
     kAuto,
     {.sixel = true},
     false,
     {"cell: 0x0 pixels (not learnt)"}},
    {"GeometryErrorIgnored",
     {"\x1b[1;2R", "\x1b[24;80R", "\x1b[?2;3;0S", kXtermDA},
     kAuto,
     {.sixel = true, .charset = kUtf8, .cols = 80, .rows = 24},
     false,
     {}},
    {"NonsenseNumbersIgnored",
     {"\x1b[1;2R", "\x1b[0;0R", "\x1b[6;0;10t", "\x1b[4;99999;99999t", kXtermDA},
     kAuto,
     {.sixel = true, .charset = kUtf8},
     false,
     {"size: 80x25 cells (not learnt)", "cell: 0x0 pixels (not learnt)"}},
    {"HugeCellsIgnored",
     {"\x1b[1;2R", "\x1b[24;80R", "\x1b[6;900;700t", kXtermDA},
     kAuto,
     {.sixel = true, .charset = kUtf8, .cols = 80, .rows = 24},
     false,
     {}},
    {"TerminalThatSkippedTheEncodingTest",
     {"\x1b[24;80R", kXtermDA},
     kAuto,
     {.sixel = true, .charset = kCp437, .cols = 80, .rows = 24},
     false,
     {"charset: cp437 (no answer to the encoding test)"}},
    {"NegativeJpegXlAnswer", {"\x1b[=1;0-n", kCTermID}, kAuto, {.sixel = true, .cterm = true}, false, {}},
};

// Values are copied out of the table when the tests are registered.
INSTANTIATE_TEST_SUITE_P(Cases, JudgeRepliesTest, ::testing::ValuesIn(kJudgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The order matters because the reply to the last query ends the wait: a terminal that answers in
// turn has sent everything else by then. The two-byte letter is written at the top left, its
// cursor position asked for, and two blanks cover it whether it took one column or two. The move
// to 999;999 stops at the bottom right corner, so the second position report is the size. Cursor
// save and restore enclose these moves.
TEST(ProbeQueriesTest, OneWriteWithDa1Last) {
  std::string q = probeQueries("<extra>");
  // The literals are split after "\x1b" because a hex escape takes every hex digit that follows:
  // "\x1b7" would be read as one number too large for a char.
  EXPECT_EQ(quote(q), quote("\x1b" "7"
                            "\x1b[1;1H\xc3\xa9\x1b[6n\x1b[1;1H  "
                            "\x1b[999;999H\x1b[6n"
                            "\x1b" "8"
                            "\x1b[18t\x1b[16t\x1b[14t\x1b[?2;1;0S"
                            "<extra>"
                            "\x1b_SyncTERM:Q;JXL\x1b\\"
                            "\x1b[<c\x1b[5n\x1b[c"));
}

// A terminal on the other end of the connection: when a query arrives it
// answers with the scripted chunks, 30 ms apart, each delivered by one read.
class FakeTerminal : public Writer {
 public:
  explicit FakeTerminal(std::shared_ptr<testing::ScriptedReader> conn) : conn_(std::move(conn)) {}
  // Destroying a thread that is still joinable ends the program, and this one uses the object's
  // members, so it has to be finished first.
  ~FakeTerminal() override {
    if (answer_.joinable()) answer_.join();
  }
  // Has to be called before the query is written, since write() copies the script when it starts
  // the answer.
  void replyWith(std::vector<std::string> chunks) { reply_ = std::move(chunks); }
  // Takes the whole query at once and returns without waiting for the answer, so the probe is
  // already reading while the chunks come in.
  Result<std::size_t> write(std::span<const std::uint8_t> d) override {
    writes_.emplace_back(reinterpret_cast<const char*>(d.data()), d.size());
    // Assigning to a joinable thread would end the program. Waiting also keeps the chunks of two
    // answers from mixing.
    if (answer_.joinable()) answer_.join();
    // The chunks are copied into the thread, so a later replyWith() does not touch what is being
    // sent.
    answer_ = std::thread([this, chunks = reply_] {
      for (const auto& c : chunks) {
        conn_->push(c);
        // The pause makes the reader see separate chunks. It follows the last one too, so an
        // answer of three chunks takes about 90 ms to finish.
        std::this_thread::sleep_for(30ms);
      }
    });
    return d.size();
  }
  const std::vector<std::string>& writes() const { return writes_; }
  // Once this returns, the whole script has been pushed, and what a test pushes next comes after
  // it.
  void join() {
    if (answer_.joinable()) answer_.join();
  }

 private:
  // Shared with the ConnInput under test: what is pushed here is what the probe reads.
  std::shared_ptr<testing::ScriptedReader> conn_;
  std::vector<std::string> reply_;
  std::vector<std::string> writes_;
  std::thread answer_;
};

// One exchange against a terminal: what it answers (typed keys mixed in) and
// what the probe makes of it.
struct ExchangeCase {
  const char* name;
  std::vector<std::string> answer;  ///< chunks the terminal sends, 30 ms apart
  bool sixel;
  bool endsEarly;     ///< DA1's reply ends the wait before the deadline
  std::string typed;  ///< what the next reader gets, in order
  // The replies alone, joined, with the keys between them taken out.
  std::string replies;
};

class ProbeTerminalTest : public ::testing::TestWithParam<ExchangeCase> {};

// Covers both results of an exchange: what the probe concludes, and what it hands back to the
// input for the next reader.
TEST_P(ProbeTerminalTest, OneExchange) {
  const ExchangeCase& c = GetParam();
  // One connection for both ends: the input reads from it and the fake terminal pushes into it.
  auto conn = std::make_shared<testing::ScriptedReader>();
  ConnInput in(conn);
  FakeTerminal term(conn);
  term.replyWith(c.answer);
  testing::LogCapture logs;
  // A reply that completes must end the probe long before a generous deadline;
  // one that does not is waited out to a short one.
  auto timeout = c.endsEarly ? Clock::duration(60s) : Clock::duration(400ms);
  auto t0 = Clock::now();
  ProbeFindings got = probeTerminal(in, term, "<audio>", CharsetSetting::automatic, timeout);
  auto took = Clock::now() - t0;
  EXPECT_EQ(got.terminal.sixel, c.sixel);
  EXPECT_EQ(quote(got.replies), quote(c.replies));
  if (c.endsEarly)
    EXPECT_LT(took, 30s);
  else
    EXPECT_GE(took, 400ms);
  // Exactly one write, with the caller's extra query inside it, so the queries are not spread over
  // several sends.
  EXPECT_EQ(term.writes(), std::vector<std::string>{probeQueries("<audio>")});
  // The last chunks may arrive after the probe has ended. Without this wait the "~" below could
  // get ahead of them and the order would prove nothing.
  term.join();
  // Whatever arrives later queues behind the typed keys.
  conn->push("~");
  std::string next;
  while (next.size() < c.typed.size() + 1) next += static_cast<char>(*in.readByte());
  EXPECT_EQ(quote(next), quote(c.typed + "~"));
}

// CTermIdentificationSplit shows that the "<0;1c" reply does not end the wait: if it did, the
// identity cut in two behind it would be lost from the replies. In ArrowKeyCutByTheEndOfTheProbe
// the probe ends while holding "\x1b[", which it must give back ahead of the "A" that comes 30 ms
// later, so that the reader still gets a whole arrow key.
const ExchangeCase kExchangeCases[] = {
    {"Da1With4Alone", {"\x1b[?62;4;6c"}, true, true, "", "\x1b[?62;4;6c"},
    {"Da1Without4", {"\x1b[?62;22c"}, false, true, "", "\x1b[?62;22c"},
    {"Da1SplitInsideParams", {"\x1b[?6", "2;4c"}, true, true, "", "\x1b[?62;4c"},
    {"CTermIdentificationSplit", {"\x1b[<0;1c\x1b[=67;84;", "101;114;109;1;316c"}, true, true, "",
     "\x1b[<0;1c\x1b[=67;84;101;114;109;1;316c"},
    {"CcTypedBeforeTheReply", {"cc", "\x1b[?62;4c"}, true, true, "cc", "\x1b[?62;4c"},
    {"KeysAroundEveryReply",
     {"l", "\x1b[1;2R", "i", "\x1b[24;80Rn", "k\r" + kXtermDA + "ab", "c"},
     true,
     true,
     "link\rabc",  // "c" came after the probe ended: it still queues in order
     "\x1b[1;2R\x1b[24;80R" + kXtermDA},
    {"ArrowKeyCutByTheEndOfTheProbe", {kXtermDA + "\x1b[", "A"}, true, true, "\x1b[A", kXtermDA},
    {"RepliesButNoDa1WaitTheDeadline", {"\x1b[1;2R", "x", "\x1b[24;80R"}, false, false, "x",
     "\x1b[1;2R\x1b[24;80R"},
    {"NoReply", {}, false, false, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProbeTerminalTest, ::testing::ValuesIn(kExchangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The order of the members matters: the input and the terminal are built from conn, and the
// terminal is destroyed first, which joins its thread while the others still exist.
class ProbeTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::ScriptedReader> conn = std::make_shared<testing::ScriptedReader>();
  ConnInput in{conn};
  FakeTerminal term{conn};
};

// Passes no timeout, so this pins the default of two seconds. The terminal has no script and sends
// nothing.
TEST_F(ProbeTest, SilentTerminalWaitsTheFullTwoSeconds) {
  testing::LogCapture logs;
  auto t0 = Clock::now();
  ProbeFindings got = probeTerminal(in, term, "", CharsetSetting::automatic);
  EXPECT_GE(Clock::now() - t0, 2s);
  EXPECT_FALSE(got.terminal.sixel);
  EXPECT_EQ(got.replies, "");
  EXPECT_TRUE(logs.has("terminal probe: replies \"\"; 0 of 0 bytes were typed, kept for the prompt"));
}

// The total counts replies and keys: 2 bytes for "ab" and 8 for the reply make the 10 in the log
// line.
TEST_F(ProbeTest, LogsTheRepliesAndTheTypedCount) {
  term.replyWith({"ab\x1b[?62;4c"});
  testing::LogCapture logs;
  EXPECT_TRUE(probeTerminal(in, term, "", CharsetSetting::automatic, 60s).terminal.sixel);
  EXPECT_TRUE(logs.has("terminal probe: replies \"\\x1b[?62;4c\"; 2 of 10 bytes were typed, kept for the prompt"));
}

// The probe has to give up on quantity and not only on time: 6000 bytes without a reply must end
// it long before its 60 s. The running alphabet makes a lost or displaced byte visible when they
// are read back.
TEST_F(ProbeTest, TypingFloodEndsTheProbeWithNothingLost) {
  std::string flood;
  for (int i = 0; i < 6000; ++i) flood += static_cast<char>('a' + i % 26);
  conn->push(flood);
  auto t0 = Clock::now();
  EXPECT_FALSE(probeTerminal(in, term, "", CharsetSetting::automatic, 60s).terminal.sixel);
  EXPECT_LT(Clock::now() - t0, 30s);
  std::string next;
  while (next.size() < flood.size()) next += static_cast<char>(*in.readByte());
  EXPECT_EQ(next, flood);
}

// A probe that timed out must leave no read behind that would swallow the next byte.
TEST_F(ProbeTest, ByteTypedAfterATimedOutProbeReachesTheNextReader) {
  EXPECT_FALSE(probeTerminal(in, term, "", CharsetSetting::automatic, 200ms).terminal.sixel);
  conn->push("h");
  EXPECT_EQ(*in.readByte(), 'h');
}

TEST_F(ProbeTest, LateReplyStaysForTheNextReader) {
  // The reply of a slow terminal arrives after the probe gave up.
  EXPECT_FALSE(probeTerminal(in, term, "", CharsetSetting::automatic, 200ms).terminal.sixel);
  conn->push("\x1b[?62;4c");
  // A late reply is not filtered out: its ESC is the first byte the next reader gets.
  EXPECT_EQ(*in.readByte(), 0x1b);
}

// The reply that arrived before the close is still judged, so the charset is utf8 from "1;2R",
// although nothing else was learnt.
TEST_F(ProbeTest, ReadErrorEndsTheProbeAndKeepsTheKeys) {
  term.replyWith({"q\x1b[1;2R"});
  // The only chunk is pushed as soon as the query is written, so 200 ms leaves ample time for it
  // to be read before the close.
  std::thread closer([&] {
    std::this_thread::sleep_for(200ms);
    conn->close();
  });
  auto t0 = Clock::now();
  ProbeFindings got = probeTerminal(in, term, "", CharsetSetting::automatic, 60s);
  EXPECT_LT(Clock::now() - t0, 30s);
  closer.join();
  EXPECT_FALSE(got.terminal.sixel);
  EXPECT_EQ(got.terminal.charset, Charset::utf8);
  EXPECT_EQ(*in.readByte(), 'q');
  // Just the key was given back, not the reply, so after "q" the reader meets the closed
  // connection.
  EXPECT_FALSE(in.readByte());
}

// The predicate never stops the gathering, so only the closed connection can end it before the 60
// s. The bytes queued before the close come back as the result instead of an error.
TEST_F(ProbeTest, ReadErrorEndsTheGatheringAndKeepsTheBytes) {
  conn->push("\x1b[?62;4");
  conn->close();
  auto t0 = Clock::now();
  std::string got = probeReadTimeout(in, 60s, [](std::string_view) { return false; });
  EXPECT_LT(Clock::now() - t0, 30s);
  EXPECT_EQ(got, "\x1b[?62;4");
}

// The predicate gets everything gathered so far, so the difference between two calls is the size
// of one read. 600 bytes at 256 a read need at least three: 256, 256 and 88.
TEST_F(ProbeTest, ReadsAtMost256BytesAtATime) {
  conn->push(std::string(600, 'x'));
  std::vector<std::size_t> seen;
  std::string got = probeReadTimeout(in, 60s, [&](std::string_view all) {
    seen.push_back(all.size());
    return all.size() == 600;
  });
  EXPECT_EQ(got.size(), 600u);
  ASSERT_FALSE(seen.empty());
  // The first total has no predecessor and is compared as it stands.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_LE(seen[i] - (i ? seen[i - 1] : 0), 256u);
  EXPECT_GE(seen.size(), 3u);
}

TEST_F(ProbeTest, StopPredicateLeavesTheRestUnread) {
  conn->push("\x1b[?62;4c");
  std::this_thread::sleep_for(20ms);
  conn->push("typed");
  std::string got = probeReadTimeout(in, 60s, [](std::string_view all) { return sixelParamsHave4(all); });
  EXPECT_TRUE(got.starts_with("\x1b[?62;4c"));
  // The reply is 8 bytes long. Any of "typed" that came with it is in the result, the remainder is
  // still in the input, and the two together must give the word whole.
  std::string rest = got.substr(8);
  while (rest.size() < 5) rest += static_cast<char>(*in.readByte());
  EXPECT_EQ(rest, "typed");
}

}  // namespace
}  // namespace vidlark::term

namespace vidlark::term {
namespace {

// The report gives rows first and CellSize takes columns first: "25;80R" becomes {80, 25}. Values
// of 0 and 1000 are refused, 999 is accepted.
TEST(TakeSizeReportTest, Table) {
  struct Row {
    std::string bytes;
    std::optional<CellSize> size;
    // The input with the report cut out and the bytes on both sides joined; without a report it is
    // the input unchanged.
    std::string rest;
  };
  for (const Row& r : {Row{"\x1b[25;80R", CellSize{80, 25}, ""}, Row{"ab\x1b[43;132Rcd", CellSize{132, 43}, "abcd"},
                       Row{"\x1b[A\x1b[24;80R\x1b[B", CellSize{80, 24}, "\x1b[A\x1b[B"},
                       Row{"\x1b[0n\x1b[999;999R", CellSize{999, 999}, "\x1b[0n"},
                       // Only the first report is taken; a later one stays for the reader.
                       Row{"\x1b[25;80R\x1b[30;100R", CellSize{80, 25}, "\x1b[30;100R"},
                       Row{"\x1b[1000;80R", std::nullopt, "\x1b[1000;80R"}, Row{"\x1b[0;80R", std::nullopt, "\x1b[0;80R"},
                       Row{"\x1b[?25;80R", std::nullopt, "\x1b[?25;80R"}, Row{"\x1b[25R", std::nullopt, "\x1b[25R"},
                       Row{"\x1b[25;80", std::nullopt, "\x1b[25;80"}, Row{"x", std::nullopt, "x"}}) {
    const SizeAnswer a = takeSizeReport(r.bytes);
    EXPECT_EQ(a.size, r.size) << quote(r.bytes);
    EXPECT_EQ(a.rest, r.rest) << quote(r.bytes);
  }
}

// The cursor is saved and restored in two ways, the restores in reverse order, so it returns on a
// terminal that knows just one of them.
TEST(SizeQueryTest, SavesMovesAsksRestores) { EXPECT_EQ(sizeQuery(), "\x1b" "7\x1b[s\x1b[999;999H\x1b[6n\x1b[u\x1b" "8"); }

// The report is cut inside its column number, "1" and "00", and must be joined to give 100. The
// keys before and after it come back from a single read as "abcd", with no gap where the report
// was.
TEST_F(ProbeTest, MeasureSizeGivesTheKeysAroundTheAnswerBack) {
  term.replyWith({"ab\x1b[30;1", "00Rcd"});
  testing::LogCapture logs;
  EXPECT_EQ(measureSize(in, term, 60s), (CellSize{100, 30}));
  EXPECT_EQ(in.readSome(Clock::now() + 1s, 256).value_or(""), "abcd");
  EXPECT_TRUE(logs.has("size: 100x30 cells (measured again)"));
}

// Bytes that hold no report have to be held until the deadline and then given back untouched.
TEST_F(ProbeTest, MeasureSizeWithoutAnAnswerKeepsEveryByte) {
  term.replyWith({"typed"});
  EXPECT_EQ(measureSize(in, term, 300ms), std::nullopt);
  EXPECT_EQ(in.readSome(Clock::now() + 1s, 256).value_or(""), "typed");
}

}  // namespace
}  // namespace vidlark::term
