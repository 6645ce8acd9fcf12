/*
 * Runs the notice for a terminal that is too small with scripted keys, shows its bytes on a model
 * screen of the same size, and checks the wording, that nothing scrolls, and that the wait ends by
 * a key or by the time limit.
 */
#include "screen/size_notice.h"

#include <gtest/gtest.h>

#include "screen_model.h"
#include "test_util.h"

namespace vidlark::screen {
namespace {

using namespace std::chrono_literals;

TEST(SizeNoticeTest, NamesBothSizesAndFitsTheSmallTerminal) {
  const struct {
    int cols, rows;
    std::string size;
  } cases[] = {{79, 25, "79 x 25."}, {80, 23, "80 x 23."}, {40, 12, "40 x 12."}, {132, 20, "132 x 20."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    auto keys = std::make_shared<testing::ScriptedReader>();
    // Queued before the call, so the notice need not run out its 10 s.
    keys->push("\r");
    term::ConnInput in(keys);
    testing::CaptureWriter out;
    showTooSmallAndExit(out, in, c.cols, c.rows, 10s);
    testing::ScreenModel screen(c.cols, c.rows, false);
    screen.feed(out.text());
    EXPECT_EQ(screen.scrolls, 0);
    EXPECT_TRUE(screen.faults.empty());
    std::string shown;
    // The newline keeps the rows apart, so a phrase broken across two rows is not found.
    for (int r = 1; r <= c.rows; ++r) shown += screen.text(r) + "\n";
    EXPECT_NE(shown.find("80 columns by 24 rows"), std::string::npos) << shown;
    EXPECT_NE(shown.find(c.size), std::string::npos) << shown;
    EXPECT_NE(shown.find("press ENTER to disconnect"), std::string::npos) << shown;
    EXPECT_TRUE(out.text().ends_with("\033[0m\033[?25h\r\n"));
  }
}

TEST(SizeNoticeTest, EndsByItselfWhenTheCallerPressesNothing) {
  auto keys = std::make_shared<testing::ScriptedReader>();
  term::ConnInput in(keys);
  testing::CaptureWriter out;
  auto t0 = std::chrono::steady_clock::now();
  showTooSmallAndExit(out, in, 60, 20, 200ms);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
  EXPECT_TRUE(out.text().ends_with("\033[0m\033[?25h\r\n"));
}

}  // namespace
}  // namespace vidlark::screen
