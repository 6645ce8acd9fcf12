/*
 * Builds small synthetic pictures, has a quantiser reduce each one to a palette under a given
 * limit, and checks the entries by value, number and order. Many of these checks compare whole
 * percents, so the percent conversions are tested first and the palette tests lean on them. Random
 * pixels come from generators with fixed seeds, so a failure repeats from run to run.
 */
#include "sixel/quantiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>

#include "sixel/frames.h"

namespace vidlark::sixel {
namespace {

using testing::exact;
using testing::Picture;

// Neighbouring levels can fall together here: 3, 4 and 5 all give 1 percent, since 5 * 100 / 255
// is 1.96 and the fraction is dropped.
std::tuple<int, int, int> percents(Rgb c) { return {toPercent(c.r), toPercent(c.g), toPercent(c.b)}; }

TEST(SixelPercent, EveryPercentSurvivesTheColourDefinition) {
  for (int p = 0; p <= 100; ++p) {
    // Because toPercent drops the fraction, the level has to be rounded up: 1 percent is 2.55
    // levels, and level 2 would come back as 0 where level 3 comes back as 1.
    EXPECT_EQ(toPercent(levelForPercent(p)), p) << p;
    if (p > 0) {
      EXPECT_EQ(toPercent(levelForPercent(p) - 1), p - 1) << p;  // the smallest such level
    }
  }
  // The definition's own arithmetic: the 16-bit component times 100 / 65535.
  for (int v = 0; v < 256; ++v) EXPECT_EQ(toPercent(static_cast<std::uint8_t>(v)), v * 257 * 100 / 65535);
  // What a terminal shows: the percent of 255, rounded.
  EXPECT_EQ(percentToLevel(0), 0);
  // Half of 255 is 127.5 and goes up; 99 percent is 252.45 and goes down.
  EXPECT_EQ(percentToLevel(50), 128);
  EXPECT_EQ(percentToLevel(99), 252);
  EXPECT_EQ(percentToLevel(100), 255);
}

TEST(SixelQuantiser, FewColoursComeBackExactlyByPixelCount) {
  // 50 red, 30 green, 20 blue pixels, in separate histogram cells.
  Picture pic(10, 10, exact(0, 0, 100));
  // i counts pixels row by row: rows 0 to 4 turn red, rows 5 to 7 green, and the last two rows
  // keep the blue fill.
  for (int i = 0; i < 80; ++i) pic.set(i % 10, i / 10, i < 50 ? exact(100, 0, 0) : exact(0, 100, 0));
  pic.set(9, 9, exact(0, 0, 100));
  Quantiser q;
  const Palette& p = q.build(pic.view(), 31);
  ASSERT_EQ(p.size, 3);
  EXPECT_EQ(percents(p.colors[0]), std::make_tuple(100, 0, 0));
  EXPECT_EQ(percents(p.colors[1]), std::make_tuple(0, 100, 0));
  EXPECT_EQ(percents(p.colors[2]), std::make_tuple(0, 0, 100));
}

// One pixel of each colour, placed as 60, 20, 40, so neither count nor position can produce the
// ascending order expected here.
TEST(SixelQuantiser, EqualCountsAreOrderedByColour) {
  Picture pic(3, 1);
  pic.set(0, 0, exact(60, 0, 0));
  pic.set(1, 0, exact(20, 0, 0));
  pic.set(2, 0, exact(40, 0, 0));
  Quantiser q;
  const Palette& p = q.build(pic.view(), 31);
  ASSERT_EQ(p.size, 3);
  EXPECT_EQ(toPercent(p.colors[0].r), 20);
  EXPECT_EQ(toPercent(p.colors[1].r), 40);
  EXPECT_EQ(toPercent(p.colors[2].r), 60);
}

TEST(SixelQuantiser, ManyColoursFillThePaletteWithDistinctEntries) {
  Picture pic(256, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 256; ++x) pic.set(x, y, Rgb{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x), 0});
  // Eight neighbouring levels share a cell, so a limit of 31 is one entry short of the 32 filled
  // cells, while 255 leaves most of the palette unused.
  for (int max : {1, 2, 31, 255}) {
    Quantiser q;
    const Palette& p = q.build(pic.view(), max);
    // 256 grey levels fill 32 cells of the histogram.
    EXPECT_EQ(p.size, std::min(max, 32)) << max;
    std::set<std::tuple<int, int, int>> seen;
    for (int i = 0; i < p.size; ++i) seen.insert(percents(p.colors[i]));
    EXPECT_EQ(static_cast<int>(seen.size()), p.size) << max;
  }
}

TEST(SixelQuantiser, ColoursSharingACellBecomeOneEntry) {
  Picture pic(2, 1);
  pic.set(0, 0, Rgb{0, 0, 0});
  pic.set(1, 0, Rgb{6, 6, 6});
  Quantiser q;
  const Palette& p = q.build(pic.view(), 31);
  ASSERT_EQ(p.size, 1);
  EXPECT_EQ(percents(p.colors[0]), std::make_tuple(1, 1, 1));  // mean 3 is 1.2%
}

TEST(SixelQuantiser, TwoClustersGetTheirMeans) {
  std::mt19937 rng(3);
  Picture pic(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // The dark side takes 40 of 64 columns, 2560 pixels against 1536, which settles the order of
      // the two entries.
      const int base[3] = {x < 40 ? 40 : 200, x < 40 ? 40 : 180, x < 40 ? 40 : 160};
      Rgb c;
      std::uint8_t* ch[3] = {&c.r, &c.g, &c.b};
      // The noise runs evenly from -6 to 6, so each cluster's mean stays near its base, and values
      // stay within 34 to 206, so the cast cannot wrap.
      for (int k = 0; k < 3; ++k) *ch[k] = static_cast<std::uint8_t>(base[k] - 6 + static_cast<int>(rng() % 13));
      pic.set(x, y, c);
    }
  Quantiser q;
  const Palette& p = q.build(pic.view(), 2);
  ASSERT_EQ(p.size, 2);
  // The dark cluster has more pixels and comes first; each entry is its
  // cluster's mean to within a percent.
  EXPECT_NEAR(p.colors[0].r, 40, 3);
  EXPECT_NEAR(p.colors[0].g, 40, 3);
  EXPECT_NEAR(p.colors[0].b, 40, 3);
  EXPECT_NEAR(p.colors[1].r, 200, 3);
  EXPECT_NEAR(p.colors[1].g, 180, 3);
  EXPECT_NEAR(p.colors[1].b, 160, 3);
}

TEST(SixelQuantiser, LargeFramesAreSampledButKeepTheirColours) {
  Picture pic(700, 700, exact(10, 20, 30));  // 490,000 pixels: every third pixel of every third row
  for (int y = 350; y < 700; ++y)
    for (int x = 0; x < 700; ++x) pic.set(x, y, exact(90, 80, 70));
  Quantiser q;
  const Palette& p = q.build(pic.view(), 31);
  ASSERT_EQ(p.size, 2);
  // Both colours cover 350 rows, so the entries are compared as a set and either may come first.
  std::set<std::tuple<int, int, int>> got = {percents(p.colors[0]), percents(p.colors[1])};
  EXPECT_EQ(got, (std::set<std::tuple<int, int, int>>{{10, 20, 30}, {90, 80, 70}}));
}

TEST(SixelQuantiser, ReusedAcrossFramesGivesTheSamePalettes) {
  std::mt19937 rng(5);
  Picture a(97, 31), b(13, 200);
  for (auto& v : a.rgb) v = static_cast<std::uint8_t>(rng());
  for (auto& v : b.rgb) v = static_cast<std::uint8_t>(rng() % 64);
  Quantiser fresh;
  const Palette first = fresh.build(a.view(), 31);
  Quantiser reused;
  reused.build(a.view(), 31);
  // A different size, a darker range and a smaller limit come in between, so anything carried over
  // from this build would show in the next palette.
  reused.build(b.view(), 7);
  const Palette again = reused.build(a.view(), 31);
  ASSERT_EQ(again.size, first.size);
  for (int i = 0; i < first.size; ++i) EXPECT_EQ(again.colors[i], first.colors[i]) << i;
}

TEST(SixelQuantiser, InvalidFramesGiveAnEmptyPalette) {
  Quantiser q;
  std::uint8_t px[3] = {1, 2, 3};
  EXPECT_EQ(q.build(RgbView{nullptr, 1, 1}, 31).size, 0);
  EXPECT_EQ(q.build(RgbView{px, 0, 1}, 31).size, 0);
  EXPECT_EQ(q.build(RgbView{px, 1, -2}, 31).size, 0);
  EXPECT_EQ(q.build(RgbView{px, 1, 1}, 0).size, 1);  // at least one entry
}

}  // namespace
}  // namespace vidlark::sixel
