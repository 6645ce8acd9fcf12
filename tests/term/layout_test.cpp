/*
 * Checks which screen rows a terminal size leads to, and that the layout in use can be replaced
 * while another thread reads it. One table covers layoutFor() and screenFits() together, as a
 * terminal that is too small still gets a layout.
 */
#include "term/layout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vidlark::term {
namespace {

TerminalInfo terminal(int cols, int rows, bool cterm) {
  TerminalInfo t;
  t.cols = cols;
  t.rows = rows;
  t.cterm = cterm;
  return t;
}

TEST(LayoutTest, ForTheTerminal) {
  const struct {
    int cols, rows;
    bool cterm;
    bool fits;
    Layout want;
  } cases[] = {
      {80, 25, true, true, {3, 22, 24, 25, true}},
      {80, 25, false, true, {3, 22, 24, 25, false}},
      {132, 50, false, true, {3, 22, 24, 25, false}},
      {80, 24, false, true, {3, 21, 23, 24, false}},
      {80, 24, true, true, {3, 21, 23, 24, true}},
      {80, 23, false, false, {3, 21, 23, 24, false}},
      {79, 25, false, false, {3, 22, 24, 25, false}},
      {40, 12, false, false, {3, 21, 23, 24, false}},
  };
  for (const auto& c : cases) {
    TerminalInfo t = terminal(c.cols, c.rows, c.cterm);
    EXPECT_EQ(layoutFor(t), c.want) << c.cols << "x" << c.rows;
    EXPECT_EQ(screenFits(t), c.fits) << c.cols << "x" << c.rows;
  }
  // The window spans rows 3 to 22 inclusive, 22 - 3 + 1 = 20, and one row less on 24 rows.
  EXPECT_EQ(layoutFor(terminal(80, 25, true)).windowRows(), 20);
  EXPECT_EQ(layoutFor(terminal(80, 24, true)).windowRows(), 19);
}

TEST(LayoutTest, InUseUntilReplacedAndNeverTorn) {
  const Layout a = layoutFor(terminal(80, 24, false)), b = layoutFor(terminal(80, 25, true));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      Layout l = layout();
      if (!(l == a) && !(l == b)) ++torn;
    }
  });
  // Odd i installs a, even i installs b. The two differ in rows and in cterm, so a half-replaced
  // layout would equal neither.
  for (int i = 0; i < 20000; ++i) useLayoutFor(terminal(80, i % 2 ? 24 : 25, i % 2 == 0));
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  useLayoutFor(terminal(80, 24, false));
  EXPECT_EQ(layout(), a);
  useLayoutFor(TerminalInfo{.cterm = true});  // what every other test expects
  EXPECT_EQ(layout(), b);
}

}  // namespace
}  // namespace vidlark::term
