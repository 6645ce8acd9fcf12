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
  // The door's own hold, whatever a test before left (the seam is process-wide).
  const auto old = setFlashHold(std::chrono::milliseconds(900));
  auto t0 = std::chrono::steady_clock::now();
  flashStatus(out, "\33[92msaved\33[0m");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  setFlashHold(old);
  EXPECT_EQ(out.text(), "\033[24;1H\033[K\033[24;2H\033[92msaved\033[0m\033[0m");
}


TEST(FitCellsTest, Table) {
  const struct {
    std::string text;
    int cells;
    std::string want;
  } cases[] = {
      {"handle", 10, "handle"}, {"handle", 6, "handle"}, {"handle", 5, "hand\257"},
      {"handle", 1, "\257"},    {"handle", 0, ""},       {"handle", -3, ""},
      {"", 4, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fitCells(c.text, c.cells), c.want) << c.text << " in " << c.cells;
}

TEST(FitPiecesTest, Table) {
  const std::vector<StatusPiece> pieces = {{"\033[37m", "AB"}, {"\033[93m", "CDE"}, {"\033[37m", "F"}};
  const struct {
    int cells;
    std::string want;
  } cases[] = {
      {6, "\033[37mAB\033[93mCDE\033[37mF"},
      {9, "\033[37mAB\033[93mCDE\033[37mF"},
      {5, "\033[37mAB\033[93mCDE"},           // the last piece has no room: left out with its colour
      {4, "\033[37mAB\033[93mC\257"},
      {3, "\033[37mAB\033[93m\257"},
      {2, "\033[37mAB"},
      {1, "\033[37m\257"},
      {0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fitPieces(pieces, c.cells), c.want) << c.cells;
}

}  // namespace
}  // namespace vidlark::screen
