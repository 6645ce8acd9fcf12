// Every mapping path against the plain reference (dither_reference.h), the
// way each instruction set's code is checked: the same frame, palette and
// frame before through both, indices compared. Sizes sit around the paths'
// limits: the SSE2 path runs eight rows as four pairs, four pixels apart,
// then pairs, then single rows, and needs three columns for a pair and
// sixteen for the eight rows; the AVX2 path runs groups of eight rows from
// 15 columns on, which start a band at their first, third or fifth row, and
// leaves the rest to the SSE2 path; tiles are 12 columns by 6 rows; palettes
// of up to 32 entries have every entry in the marks, of up to 64 count a
// tile's entries in bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "sixel/dither.h"
#include "sixel/dither_reference.h"
#include "sixel/frames.h"
#include "sixel/quantiser.h"

namespace vidlark::sixel {

struct Size {
  int width, height;
};
static void PrintTo(const Size& s, std::ostream* os) { *os << s.width << "x" << s.height; }
static const char* nameOf(Ditherer::Path path) {
  return path == Ditherer::Path::portable ? "Portable" : path == Ditherer::Path::sse2 ? "Sse2" : "Avx2";
}
static void PrintTo(Ditherer::Path path, std::ostream* os) { *os << nameOf(path); }

namespace {

using testing::Picture;

// A picture with something for every rule: flat patches (few entries a
// tile, the partners), smooth ramps (the error's diffusion), noise (more
// than four entries a tile, the furthest rule), and single bright pixels on
// a dark ground (rare entries a tile must keep).
Picture testPicture(int w, int h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int patch = (x / 9 + y / 7 * 3) % 4;
      std::uint8_t r, g, b;
      if (patch == 0) {
        r = static_cast<std::uint8_t>(40 + (x / 9) * 37 % 180);
        g = static_cast<std::uint8_t>(90 + (y / 7) * 53 % 150);
        b = 120;
      } else if (patch == 1) {
        r = static_cast<std::uint8_t>(x * 255 / std::max(1, w - 1));
        g = static_cast<std::uint8_t>(y * 255 / std::max(1, h - 1));
        b = static_cast<std::uint8_t>((x + y) % 64);
      } else if (patch == 2) {
        r = static_cast<std::uint8_t>(rng());
        g = static_cast<std::uint8_t>(rng());
        b = static_cast<std::uint8_t>(rng());
      } else {
        const bool star = rng() % 23 == 0;
        r = g = b = static_cast<std::uint8_t>(star ? 250 : 10 + rng() % 30);
      }
      p.set(x, y, Rgb{r, g, b});
    }
  return p;
}

// The picture a little later: the same with faint noise.
Picture laterOf(const Picture& p, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Picture q = p;
  for (auto& v : q.rgb) v = static_cast<std::uint8_t>(std::clamp(int(v) + int(rng() % 9) - 4, 0, 255));
  return q;
}

using Case = std::tuple<Ditherer::Path, Size, int, bool>;

class SixelDitherReference : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!Ditherer::runs(std::get<0>(GetParam()))) GTEST_SKIP() << "this build or processor cannot take the path";
  }
};

TEST_P(SixelDitherReference, GivesTheReferenceIndices) {
  const auto [path, size, colors, following] = GetParam();
  const std::uint32_t seed = static_cast<std::uint32_t>(size.width * 1000 + size.height * 7 + colors);
  const Picture first = testPicture(size.width, size.height, seed);
  Quantiser q;
  const Palette pal = q.build(first.view(), colors);
  ASSERT_GT(pal.size, 0);
  Ditherer d;
  std::vector<std::uint8_t> got(first.view().pixels(), 0xaa), want;
  if (!following) {
    want = testing::referenceMap(first.view(), pal);
    ASSERT_TRUE(d.mapOn(path, first.view(), pal, got));
  } else {
    // Both start from the same frame before: the reference's indices of the
    // first picture. The same Ditherer maps a frame before it, as playback
    // does, so that what it keeps from frame to frame is exercised too.
    const std::vector<std::uint8_t> before = testing::referenceMap(first.view(), pal);
    ASSERT_TRUE(d.mapOn(path, first.view(), pal, got));
    const Picture second = laterOf(first, seed + 1);
    want = testing::referenceMap(second.view(), pal, &before);
    got = before;
    ASSERT_TRUE(d.mapOn(path, second.view(), pal, got, true));
  }
  ASSERT_EQ(got.size(), want.size());
  std::size_t differ = 0, firstAt = got.size();
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i]) {
      ++differ;
      firstAt = std::min(firstAt, i);
    }
  EXPECT_EQ(differ, 0u) << "first at x " << firstAt % size.width << ", y " << firstAt / size.width << ": "
                        << int(got[firstAt]) << " against the reference's " << int(want[firstAt]);
  for (std::uint8_t i : got) ASSERT_LT(i, pal.size);
}

std::string nameOf(const ::testing::TestParamInfo<Case>& info) {
  const auto [path, size, colors, following] = info.param;
  return std::string(sixel::nameOf(path)) + "_" + std::to_string(size.width) + "x" + std::to_string(size.height) + "_" +
         std::to_string(colors) + (following ? "_Following" : "_Fresh");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SixelDitherReference,
    ::testing::Combine(::testing::Values(Ditherer::Path::portable, Ditherer::Path::sse2, Ditherer::Path::avx2),
                       ::testing::Values(Size{1, 1}, Size{3, 7}, Size{5, 1}, Size{2, 13}, Size{14, 8}, Size{15, 9},
                                         Size{17, 13}, Size{31, 16}, Size{33, 23}, Size{61, 64}, Size{433, 7},
                                         Size{439, 17}, Size{440, 320}),
                       ::testing::Values(2, 5, 31, 65, 255), ::testing::Bool()),
    nameOf);

}  // namespace
}  // namespace vidlark::sixel
