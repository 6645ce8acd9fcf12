// The notices a caller meets before any TV, on scripted terminals of each
// encoding: the refusal for a terminal without sixel graphics and the one for
// a screen that is too small. Most callers who see the refusal use a UTF-8
// terminal (PuTTY, GNOME Terminal), many with dark text on white.
#include <gtest/gtest.h>

#include "audio/probe.h"
#include "base/text.h"
#include "e2e/pty_session.h"
#include "screen/screen_model.h"
#include "term/probe.h"

namespace vidlark::testing {
namespace {

using namespace std::chrono_literals;

struct NoticeCase {
  const char* name;
  bool utf8;
  std::string da1;
  int cols, rows;
  const char* ends;      ///< the notice's last words
  const char* corner;    ///< the top left corner of its frame as a cell shows it; "" for none
  const char* mustHave;  ///< a line of its text
};

void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

class NoticeEndToEnd : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(NoticeEndToEnd, InTheTerminalsEncodingAndReadableOnAnyBackground) {
  const NoticeCase& c = GetParam();
  PtySession door({"-L"}, {});
  const std::string queries = term::probeQueries(audio::audioQueries());
  ASSERT_EQ(door.waitFor(queries, 30s), 0u) << quote(door.output());
  ScreenModel screen(c.cols, c.rows, c.utf8);
  screen.da1Reply = c.da1;
  screen.feed(queries);
  screen.faults.clear();  // the size query moves the cursor to 999;999 on purpose
  const std::size_t seen = queries.size();
  door.write(screen.replies);
  ASSERT_TRUE(door.waitFor(c.ends, 30s, seen)) << quote(door.output(seen));
  const std::string notice = door.output(seen);
  door.write("\r");
  auto st = door.waitExit(60s);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);

  screen.feed(notice);
  EXPECT_TRUE(screen.faults.empty()) << screen.faults.front() << "\n" << quote(notice);
  std::string shown;
  for (int r = 1; r <= c.rows; ++r) shown += std::string(trimSpace(screen.text(r))) + "\n";
  EXPECT_NE(shown.find(c.mustHave), std::string::npos) << shown;
  if (*c.corner) {
    EXPECT_NE(shown.find(c.corner), std::string::npos) << shown;
  }
  // Every cell the notice drew a character in has colours of its own: none
  // is left at the terminal's default, which may be dark on white.
  int drawn = 0;
  for (int r = 1; r <= c.rows; ++r)
    for (int col = 1; col <= c.cols; ++col) {
      const auto& cell = screen.at(r, col);
      if (cell.ch == " ") continue;
      ++drawn;
      EXPECT_NE(cell.bg, ScreenModel::kDefault) << "row " << r << " col " << col << " " << cell.ch;
      EXPECT_NE(cell.fg, ScreenModel::kDefault) << "row " << r << " col " << col << " " << cell.ch;
      EXPECT_NE(cell.fg, cell.bg) << "row " << r << " col " << col << " " << cell.ch;
    }
  EXPECT_GT(drawn, 20);
}

constexpr const char* kNoSixelDA1 = "\033[?62;1;2;6;22c";  // a VT220-class answer, no 4

INSTANTIATE_TEST_SUITE_P(
    Terminals, NoticeEndToEnd,
    ::testing::Values(
        NoticeCase{"Utf8WithoutSixel", true, kNoSixelDA1, 80, 24, "press ENTER to disconnect", "╔",
                   "capable client (foot, WezTerm, xterm -ti vt340, mlterm)."},
        NoticeCase{"Cp437WithoutSixel", false, kNoSixelDA1, 80, 25, "press ENTER to disconnect", "\311",
                   "Your terminal does not support Sixel graphics."},
        NoticeCase{"Utf8TooSmall", true, "\033[?63;1;2;4;6;9;15;16;22;28c", 70, 20, "press ENTER to disconnect", "",
                   "80 columns by 24 rows; yours is"}),
    [](const ::testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vidlark::testing
