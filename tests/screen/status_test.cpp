/*
 * Compares the status line's bytes with literals: go to row 24, erase it, write the text from
 * column 2 and reset the colours. The flash variant must also keep its caller waiting.
 */
#include "screen/status.h"

#include <gtest/gtest.h>

#include <chrono>

#include "test_util.h"

namespace vidlark::screen {
namespace {

// The reset is added whatever the text holds, so text with its own ends in two.
TEST(SetStatusTest, Table) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"", "\033[24;1H\033[K\033[24;2H\033[0m"},
      {"\33[93mselect a channel...\33[0m", "\033[24;1H\033[K\033[24;2H\033[93mselect a channel...\033[0m\033[0m"},
      {"plain \257", "\033[24;1H\033[K\033[24;2Hplain \257\033[0m"},
  };
  for (const auto& c : cases) {
    testing::CaptureWriter out;
    setStatus(out, c.text);
    EXPECT_EQ(out.text(), c.want);
  }
}

TEST(FlashStatusTest, ShowsTheTextAndHoldsTheCaller) {
  testing::CaptureWriter out;
  auto t0 = std::chrono::steady_clock::now();
  flashStatus(out, "\33[92msaved\33[0m");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  EXPECT_EQ(out.text(), "\033[24;1H\033[K\033[24;2H\033[92msaved\033[0m\033[0m");
}

}  // namespace
}  // namespace vidlark::screen
