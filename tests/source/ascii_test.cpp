/*
 * Runs asciiOnly over a table of input and expected output, covering plain text, control
 * characters, and UTF-8 both well-formed and broken.
 */
#include "source/ascii.h"

#include <gtest/gtest.h>

namespace vidlark::source {
namespace {

struct AsciiCase {
  std::string in;
  std::string want;
};

class AsciiOnlyTest : public ::testing::TestWithParam<AsciiCase> {};

TEST_P(AsciiOnlyTest, KeepsPrintableAsciiOnly) { EXPECT_EQ(asciiOnly(GetParam().in), GetParam().want); }

// Dropped bytes leave nothing in their place, so blanks around them stay doubled, but blanks at
// the ends go: "cut " loses its last one. Of an escape sequence only the escape byte is removed,
// and "[31m" stays as text.
INSTANTIATE_TEST_SUITE_P(
    Cases, AsciiOnlyTest,
    ::testing::Values(AsciiCase{"Plain Title (2024) - #1!", "Plain Title (2024) - #1!"},
                      AsciiCase{"caf\xc3\xa9 au lait", "caf au lait"},
                      AsciiCase{"a \xe2\x80\x94 b", "a  b"},                 // em dash between blanks
                      AsciiCase{"  \t \r\n ", ""},
                      AsciiCase{"tab\there", "tab here"},
                      AsciiCase{"\x1b[31mred\x7f", "[31mred"},
                      AsciiCase{"bad \xff\xfe byte", "bad  byte"},
                      AsciiCase{"cut \xe2\x80", "cut"},                       // truncated sequence
                      AsciiCase{"\xf0\x9f\x8e\xb5 music \xf0\x9f\x8e\xb5", "music"},
                      AsciiCase{"\xc3(", "("}));                              // invalid continuation kept apart

}  // namespace
}  // namespace vidlark::source
