#include "base/text.h"

#include <gtest/gtest.h>

namespace vidlark {
namespace {

struct QuoteCase {
  std::string in;
  std::string want;
};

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

TEST(QuoteCharTest, SingleQuotesAndEscapes) {
  EXPECT_EQ(quoteChar('a'), "'a'");
  EXPECT_EQ(quoteChar('\''), "'\\''");
  EXPECT_EQ(quoteChar('"'), "'\"'");
  EXPECT_EQ(quoteChar(0x1b), "'\\x1b'");
  EXPECT_EQ(quoteChar('\r'), "'\\r'");
  EXPECT_EQ(quoteChar(0x7f), "'\\x7f'");
}

struct IntCase {
  std::string in;
  std::optional<std::int64_t> want;
};

void PrintTo(const IntCase& c, std::ostream* os) { *os << "[" << c.in << "]"; }

class ParseIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(ParseIntTest, AcceptsOnlySignedDecimal) { EXPECT_EQ(parseInt(GetParam().in), GetParam().want); }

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
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[1], "");
  EXPECT_EQ(cursorPos(25, 20), "\33[25;20H");
  EXPECT_EQ(strf("%s=%05d", "x", 42), "x=00042");
  std::string big(1000, 'z');
  EXPECT_EQ(strf("%s", big.c_str()), big);
}

}  // namespace
}  // namespace vidlark
