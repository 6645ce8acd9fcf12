/*
 * Runs the text helpers over tables of inputs: quoting, cleaning outside text for the screen and
 * the log, strict integer parsing and a few small string functions. A table row is a plain struct
 * holding the input and the wanted result, and one parameterized body checks the rows of its
 * table. The PrintTo overloads give GoogleTest a readable form of a row for its messages. Inputs
 * with a NUL byte are built with an explicit length, because a bare literal would end at the NUL.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace vidlark {
namespace {

struct QuoteCase {
  std::string in;
  std::string want;
};

// Prints the wanted text because it is already escaped, so an ESC or NUL in the input does not
// reach the terminal raw.
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.want; }

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, EscapesLikeTheLogExpects) { EXPECT_EQ(quote(GetParam().in), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Cases, QuoteTest,
                         ::testing::Values(QuoteCase{"", "\"\""}, QuoteCase{"GUEST", "\"GUEST\""},
                                           QuoteCase{"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
                                           QuoteCase{"\x1b[?62;4c", "\"\\x1b[?62;4c\""},
                                           QuoteCase{"\r\n\t", "\"\\r\\n\\t\""},
                                           QuoteCase{std::string("\0\x7f\xaf", 3), "\"\\x00\\x7f\\xaf\""},
                                           QuoteCase{"it's", "\"it's\""}));

// The mirror image of quote(): here the single quote gets the backslash and the double quote stays
// bare, while "it's" in the table above stays as it is.
TEST(QuoteCharTest, SingleQuotesAndEscapes) {
  EXPECT_EQ(quoteChar('a'), "'a'");
  EXPECT_EQ(quoteChar('\''), "'\\''");
  EXPECT_EQ(quoteChar('"'), "'\"'");
  EXPECT_EQ(quoteChar(0x1b), "'\\x1b'");
  EXPECT_EQ(quoteChar('\r'), "'\\r'");
  EXPECT_EQ(quoteChar(0x7f), "'\\x7f'");
}

struct FilterCase {
  const char* name;
  std::string in;
  std::string screen;  ///< printableText
  std::string log;     ///< escapeControls
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class OutsideTextTest : public ::testing::TestWithParam<FilterCase> {};

// Both forms come from the same input. For "x", ESC "[2J", "y" the screen form drops the whole
// sequence and gives "xy", while the log form spells it out as x\x1b[2Jy.
TEST_P(OutsideTextTest, ScreenAndLogForms) {
  const auto& c = GetParam();
  std::string screen = printableText(c.in);
  std::string log = escapeControls(c.in);
  EXPECT_EQ(screen, c.screen);
  EXPECT_EQ(log, c.log);
  // Holds whatever the row expects: the screen gets 0x20 to 0x7e only, while the log may also
  // carry bytes from 0x80 up, since valid UTF-8 passes through. The loop variable must be
  // unsigned, or 0xc3 could turn negative and fail the lower bound.
  for (unsigned char b : screen) EXPECT_TRUE(b >= 0x20 && b < 0x7f) << "screen byte " << int(b);
  for (unsigned char b : log) EXPECT_TRUE(b >= 0x20 && b != 0x7f) << "log byte " << int(b);
}

// Some literals are split, as in "\x9b" "2Jb", because a hex escape swallows every hex digit that
// follows it. The log form leaves a backslash alone, so it cannot be turned back into the input:
// typed C:\x1b looks the same as a real ESC after "C:".
INSTANTIATE_TEST_SUITE_P(
    Cases, OutsideTextTest,
    ::testing::Values(
        FilterCase{"Plain", "ERROR: HTTP Error 404", "ERROR: HTTP Error 404", "ERROR: HTTP Error 404"},
        FilterCase{"BreaksAndRuns", "  a\r\n\nb\tc \v\fd  ", "a b c d", "  a\\r\\n\\nb\\tc \\v\\fd  "},
        FilterCase{"CSI", "x\033[2Jy\033[?25lz", "xyz", "x\\x1b[2Jy\\x1b[?25lz"},
        FilterCase{"OSCEndedByBEL", "404 \033]0;owned\007Not Found", "404 Not Found", "404 \\x1b]0;owned\\aNot Found"},
        FilterCase{"OSCEndedByST", "a\033]8;;http://x\033\\b", "ab", "a\\x1b]8;;http://x\\x1b\\b"},
        FilterCase{"DCSWithSixelData", "e\033P0;0;8q\"1;1;8;8#0;2;0;0;0#0~~~~~~\033\\f", "ef",
                   "e\\x1bP0;0;8q\"1;1;8;8#0;2;0;0;0#0~~~~~~\\x1b\\f"},
        FilterCase{"APCAndPM", "a\033_SyncTERM:Q\033\\b\033^pm\033\\c", "abc",
                   "a\\x1b_SyncTERM:Q\\x1b\\b\\x1b^pm\\x1b\\c"},
        FilterCase{"UnterminatedStringRunsToTheEnd", "a\033]0;title", "a", "a\\x1b]0;title"},
        FilterCase{"TwoByteEscapes", "a\033cb\033(Bc\0337d", "abcd", "a\\x1bcb\\x1b(Bc\\x1b7d"},
        FilterCase{"LoneESCAtTheEnd", "abc\033", "abc", "abc\\x1b"},
        FilterCase{"CSIEndedByALineBreak", "a\033[12\nb", "a b", "a\\x1b[12\\nb"},
        FilterCase{"C1CSIAsUTF8", "a\xc2\x9b" "2Jb", "ab", "a\\xc2\\x9b2Jb"},
        FilterCase{"C1OSCAsUTF8EndedByC1ST", "a\xc2\x9d" "0;x\xc2\x9c" "b", "ab", "a\\xc2\\x9d0;x\\xc2\\x9cb"},
        FilterCase{"C1NELAsUTF8", "a\xc2\x85" "b", "ab", "a\\xc2\\x85b"},
        FilterCase{"Raw8BitCSI", "a\x9b" "31mb", "ab", "a\\x9b31mb"},
        FilterCase{"OtherControls", std::string("a\x7f\0\x07\x08" "b", 6), "ab", "a\\x7f\\x00\\a\\bb"},
        FilterCase{"NonASCIIShownAsQuestionMarks", "caf\xc3\xa9 \xe2\x82\xac\xf0\x9f\x98\x80", "caf? ??",
                   "caf\xc3\xa9 \xe2\x82\xac\xf0\x9f\x98\x80"},
        FilterCase{"MalformedUTF8", "a\xff" "b\xc0\xaf\xed\xa0\x80\xe2\x82", "a?b?????",
                   "a\\xffb\\xc0\\xaf\\xed\\xa0\\x80\\xe2\\x82"},
        FilterCase{"BackslashKept", "C:\\x1b", "C:\\x1b", "C:\\x1b"},
        FilterCase{"OnlyControls", "\033[2J\r\n", "", "\\x1b[2J\\r\\n"}));

struct IntCase {
  std::string in;
  std::optional<std::int64_t> want;
};

// The brackets make leading and trailing blanks visible, as in [ 1] and [1 ].
void PrintTo(const IntCase& c, std::ostream* os) { *os << "[" << c.in << "]"; }

class ParseIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(ParseIntTest, AcceptsOnlySignedDecimal) { EXPECT_EQ(parseInt(GetParam().in), GetParam().want); }

// One past INT64_MAX is refused, not clamped. INT64_MIN must still parse although its digits do
// not fit a positive int64.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseIntTest,
    ::testing::Values(IntCase{"0", 0}, IntCase{"42", 42}, IntCase{"-4", -4}, IntCase{"+7", 7},
                      IntCase{"", std::nullopt}, IntCase{"-", std::nullopt}, IntCase{" 1", std::nullopt},
                      IntCase{"1 ", std::nullopt}, IntCase{"7.5", std::nullopt}, IntCase{"x", std::nullopt},
                      IntCase{"9223372036854775807", INT64_MAX}, IntCase{"-9223372036854775808", INT64_MIN},
                      IntCase{"9223372036854775808", std::nullopt}));

TEST(TextTest, TrimSplitCase) {
  EXPECT_EQ(trimSpace("  q \r\n"), "q");
  EXPECT_EQ(trimSpace("   "), "");
  EXPECT_TRUE(equalsIgnoreCase("QuIt", "quit"));
  EXPECT_FALSE(equalsIgnoreCase("quit", "quits"));
  auto parts = split("a;;b", ';');
  // Must stop the test on failure, since parts[1] is indexed next.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[1], "");
  EXPECT_EQ(cursorPos(25, 20), "\33[25;20H");
  EXPECT_EQ(strf("%s=%05d", "x", 42), "x=00042");
  // Long enough that formatting through a small fixed buffer would cut it short.
  std::string big(1000, 'z');
  EXPECT_EQ(strf("%s", big.c_str()), big);
}

}  // namespace
}  // namespace vidlark
