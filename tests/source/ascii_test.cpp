/*
 * Pushes raw byte strings through asciiOnly and titleText and compares each whole result with the
 * expected one. Both suites share one pair type but have a fixture class each, since a table is
 * attached to a class by name. Many inputs stand in both tables, so the two expectations side by
 * side show where the functions part: the two bytes of an accented e vanish in the first and stay
 * in the second.
 */
#include "source/ascii.h"

#include <gtest/gtest.h>

namespace vidlark::source {
namespace {

// Both strings are bytes, compared exactly, so doubled blanks inside the expected text count.
struct AsciiCase {
  std::string in;
  std::string want;
};

class AsciiOnlyTest : public ::testing::TestWithParam<AsciiCase> {};

TEST_P(AsciiOnlyTest, KeepsPrintableAsciiOnly) { EXPECT_EQ(asciiOnly(GetParam().in), GetParam().want); }

// A dropped byte leaves nothing in its place, which is why the em dash row keeps both its blanks,
// while a tab turns into one blank. The ends are trimmed after the dropping: "cut " plus two stray
// bytes first becomes "cut " and then "cut". Of an escape sequence only the control byte goes, and
// "[31m" stays as plain text.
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

// Titles in any script keep their letters; nothing that would steer a
// terminal (controls, bidi and other format characters) is left.
class TitleTextTest : public ::testing::TestWithParam<AsciiCase> {};

TEST_P(TitleTextTest, KeepsLettersDropsControlsAndFormats) { EXPECT_EQ(titleText(GetParam().in), GetParam().want); }

// Some literals are split in two because a hex escape takes every hex digit after it: "\x81b"
// would be read as one number. Tab, CR and LF each become a blank, so "\r\n" gives two, but U+2028
// is dropped outright. Malformed sequences go as a whole, and the blank before them is then
// trimmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, TitleTextTest,
    ::testing::Values(AsciiCase{"Plain Title (2024) - #1!", "Plain Title (2024) - #1!"},
                      AsciiCase{"caf\xc3\xa9 au lait", "caf\xc3\xa9 au lait"},
                      AsciiCase{"\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1", "\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1"},
                      AsciiCase{"\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0", "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0"},
                      AsciiCase{"\xe6\x9d\xb1\xe4\xba\xac", "\xe6\x9d\xb1\xe4\xba\xac"},
                      AsciiCase{"e\xcc\x81 combining", "e\xcc\x81 combining"},
                      AsciiCase{"\xcc\x81lone mark", "lone mark"},                  // nothing to join
                      AsciiCase{"a \xcc\x81" "b", "a b"},                              // nor after a blank
                      AsciiCase{"\xe2\x80\xae" "evil\xe2\x80\xac txt", "evil txt"},  // right-to-left override
                      AsciiCase{"\xe2\x81\xa6iso\xe2\x81\xa9 \xe2\x80\x8fmark", "iso mark"},  // isolate, RLM
                      AsciiCase{"zero\xe2\x80\x8bwidth\xef\xbb\xbf", "zerowidth"},   // ZWSP, BOM
                      AsciiCase{"soft\xc2\xadhyphen", "softhyphen"},
                      AsciiCase{"c1 \xc2\x9b" "31m", "c1 31m"},                       // CSI as one C1 code
                      AsciiCase{"\x1b[31mred\x7f", "[31mred"},
                      AsciiCase{"tab\there\r\nnext", "tab here  next"},
                      AsciiCase{"line\xe2\x80\xa8sep", "linesep"},
                      AsciiCase{"bad \xff\xfe byte", "bad  byte"},
                      AsciiCase{"cut \xe2\x80", "cut"},
                      AsciiCase{"overlong \xc0\xaf", "overlong"},
                      AsciiCase{"surrogate \xed\xa0\x80", "surrogate"},
                      AsciiCase{"\xf0\x9f\x8e\xb5 music", "\xf0\x9f\x8e\xb5 music"},
                      AsciiCase{"  \t \r\n ", ""}));

}  // namespace
}  // namespace vidlark::source
