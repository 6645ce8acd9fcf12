#include "screen/title_text.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "screen_model.h"
#include "term/terminal_writer.h"
#include "test_util.h"

namespace vidlark::screen {
namespace {

struct FitCase {
  const char* name;
  std::string title;  // clean UTF-8
  int cells, minCells;
  std::string cp437;  // the bytes for a CP437 terminal
  int cp437Cells;
  std::string utf8;   // the UTF-8 text (wrapped for the writer), then any cut mark
  int utf8Cells;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class TitleForScreenTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(TitleForScreenTest, InEachEncodingAndWidth) {
  const FitCase& c = GetParam();
  {
    ShownText t = titleForScreen(c.title, c.cells, c.minCells);  // the default layout: CTerm, CP437
    EXPECT_EQ(quote(t.bytes), quote(c.cp437));
    EXPECT_EQ(t.cells, c.cp437Cells);
  }
  term::TerminalInfo u;
  u.charset = term::Charset::utf8;
  testing::LayoutGuard layout(u);
  ShownText t = titleForScreen(c.title, c.cells, c.minCells);
  EXPECT_EQ(quote(t.bytes), quote(c.utf8));
  EXPECT_EQ(t.cells, c.utf8Cells);
  // Through the UTF-8 terminal's writer the marks go and the letters stay.
  auto conn = std::make_shared<testing::CaptureWriter>();
  term::TerminalWriter w(conn, {.utf8 = true});
  put(w, t.bytes);
  std::string shown = conn->text();
  EXPECT_EQ(shown.find('\x01'), std::string::npos);
  EXPECT_EQ(shown.find('\x02'), std::string::npos);
  testing::ScreenModel screen(80, 2, true);
  screen.feed(shown);
  EXPECT_TRUE(screen.faults.empty()) << screen.faults.front();
}

const std::string kTokyo = "\xe6\x9d\xb1\xe4\xba\xac";  // 東京, two columns each
const std::string kCafe = "Caf\xc3\xa9";

INSTANTIATE_TEST_SUITE_P(
    Titles, TitleForScreenTest,
    ::testing::Values(
        FitCase{"AsciiWhole", "Plain", 10, 1, "Plain", 5, term::rawText("Plain"), 5},
        FitCase{"AsciiCut", "Plain title", 6, 1, "Plain\257", 6, term::rawText("Plain") + "\257", 6},
        FitCase{"LetterCp437Has", kCafe, 10, 1, "Caf\202", 4, term::rawText(kCafe), 4},
        FitCase{"WideWhole", kTokyo, 4, 1, "??", 2, term::rawText(kTokyo), 4},
        // A wide character that would need the cut mark's column waits outside.
        FitCase{"WideCut", kTokyo + "x", 4, 1, "??x", 3, term::rawText("\xe6\x9d\xb1") + "\257", 3},
        FitCase{"CombiningMarkCountsNothing", "e\xcc\x81" "e", 2, 1, "ee", 2, term::rawText("e\xcc\x81" "e"), 2},
        FitCase{"TooLittleRoomForACut", "Plain title", 5, 6, "", 0, "", 0},
        FitCase{"EmptyTitle", "", 10, 1, "", 0, "", 0},
        FitCase{"NoRoom", "x", 0, 1, "", 0, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CutTitleTest, CutsByColumnsWithAUnicodeMark) {
  EXPECT_EQ(cutTitle("short", 30), "short");
  EXPECT_EQ(cutTitle(std::string(31, 'a'), 30), std::string(29, 'a') + "\u00bb");
  // 東 takes two columns: 14 of them and the mark fill 29 of 30.
  std::string many;
  for (int i = 0; i < 20; ++i) many += "\xe6\x9d\xb1";
  EXPECT_EQ(cutTitle(many, 30), many.substr(0, 14 * 3) + "\u00bb");
  // The mark shows in CP437 as its own glyph.
  EXPECT_EQ(titleForScreen(cutTitle(std::string(31, 'a'), 30), 30).bytes, std::string(29, 'a') + "\257");
}

}  // namespace
}  // namespace vidlark::screen
