#include "sixel/quality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vidlark::sixel {
namespace {

TEST(SixelQuality, PsnrOfKnownErrors) {
  std::vector<std::uint8_t> a(300, 100), b(300, 100);
  EXPECT_EQ(psnr(a, b), 99.0);
  for (auto& v : b) v = 110;  // MSE 100
  EXPECT_NEAR(psnr(a, b), 10 * std::log10(255.0 * 255.0 / 100.0), 1e-9);
  EXPECT_EQ(psnr(a, std::vector<std::uint8_t>(3, 0)), 0.0);
}

TEST(SixelQuality, BlurForgivesFineNoiseButNotOffsets) {
  // A 0/200 checkerboard against flat 100: far apart pixel by pixel, nearly
  // equal once blurred. A flat offset of 10 stays an offset of 10.
  const int w = 32, h = 32;
  std::vector<std::uint8_t> flat(w * h * 3, 100), checker(w * h * 3), shifted(w * h * 3, 110);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) checker[(y * w + x) * 3 + c] = (x + y) % 2 ? 200 : 0;
  EXPECT_LT(psnr(flat, checker), 10.0);
  EXPECT_GT(blurredPsnr(flat, checker, w, h), 30.0);
  EXPECT_NEAR(blurredPsnr(flat, shifted, w, h), psnr(flat, shifted), 1e-6);
  EXPECT_EQ(blurredPsnr(flat, checker, w, h + 1), 0.0);
}

}  // namespace
}  // namespace vidlark::sixel
