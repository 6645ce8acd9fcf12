#include "sixel/dither.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "sixel/frames.h"
#include "sixel/quality.h"
#include "sixel/quantiser.h"

namespace vidlark::sixel {
namespace {

using testing::exact;
using testing::Picture;

Palette paletteOf(std::vector<Rgb> colors) {
  Palette p;
  for (const Rgb& c : colors) p.colors[p.size++] = c;
  return p;
}

// What a terminal shows for each pixel's entry.
std::vector<std::uint8_t> shownPicture(const std::vector<std::uint8_t>& idx, const Palette& pal) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t i : idx)
    for (std::uint8_t v : {pal.colors[i].r, pal.colors[i].g, pal.colors[i].b}) out.push_back(shownLevel(v));
  return out;
}

TEST(SixelDither, PaletteColoursMapToThemselves) {
  const Palette pal = paletteOf({exact(100, 0, 0), exact(0, 100, 0), exact(0, 0, 100), exact(50, 50, 50)});
  Picture pic(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) pic.set(x, y, pal.colors[(x / 8) + 2 * (y / 8)]);
  std::vector<std::uint8_t> idx(256, 0xaa);
  Ditherer d;
  ASSERT_TRUE(d.map(pic.view(), pal, idx));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(idx[y * 16 + x], (x / 8) + 2 * (y / 8)) << x << "," << y;
}

TEST(SixelDither, DiffusionFollowsTheSourceFarBetterThanNearestColour) {
  // A grey ramp onto black and white: seen from a little way off (blurred),
  // the dithered picture must follow the ramp; plain nearest colour cannot.
  const Palette pal = paletteOf({exact(0, 0, 0), exact(100, 100, 100)});
  Picture pic(256, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 256; ++x) pic.set(x, y, Rgb{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x)});
  std::vector<std::uint8_t> idx(pic.view().pixels()), nearest(pic.view().pixels());
  Ditherer d;
  ASSERT_TRUE(d.map(pic.view(), pal, idx));
  for (std::size_t i = 0; i < nearest.size(); ++i) nearest[i] = pic.rgb[i * 3] >= 128;
  const double dithered = blurredPsnr(pic.rgb, shownPicture(idx, pal), 256, 64, 2.0);
  const double plain = blurredPsnr(pic.rgb, shownPicture(nearest, pal), 256, 64, 2.0);
  EXPECT_GT(dithered, 24.0);
  EXPECT_GT(dithered, plain + 8.0) << dithered << " vs " << plain;
}

// The share of white pixels in a flat grey of the given level, size x size,
// mapped onto black and white.
double whiteShare(Ditherer& d, std::uint8_t level, int size) {
  const Palette two = paletteOf({exact(0, 0, 0), exact(100, 100, 100)});
  Picture grey(size, size, Rgb{level, level, level});
  std::vector<std::uint8_t> mixed(grey.view().pixels());
  EXPECT_TRUE(d.map(grey.view(), two, mixed));
  int white = 0;
  for (std::uint8_t i : mixed) white += i;
  return white / double(mixed.size());
}

TEST(SixelDither, AlmostAsNearLeftNeighbourIsKept) {
  // Two entries three levels apart (102 and 105) and a flat colour between
  // them: each row keeps the entry it started with instead of alternating.
  const Palette close = paletteOf({exact(40, 40, 40), exact(41, 41, 41)});
  Picture flat(64, 8, Rgb{104, 104, 104});
  std::vector<std::uint8_t> idx(flat.view().pixels());
  Ditherer d;
  ASSERT_TRUE(d.map(flat.view(), close, idx));
  for (int y = 0; y < 8; ++y)
    for (int x = 1; x < 64; ++x) ASSERT_EQ(idx[y * 64 + x], idx[y * 64]) << x << "," << y;
  // Entries far apart are mixed: a 25% grey onto black and white comes out
  // about one pixel in four white.
  EXPECT_NEAR(whiteShare(d, 64, 64), 64 / 255.0, 0.05);
}

Picture randomPicture(std::mt19937& rng, int w, int h) {
  Picture p(w, h);
  const int smooth = static_cast<int>(rng() % 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.set(x, y,
            smooth ? Rgb{static_cast<std::uint8_t>(x * 255 / std::max(1, w - 1)),
                         static_cast<std::uint8_t>(y * 255 / std::max(1, h - 1)), static_cast<std::uint8_t>(rng() % 8)}
                   : Rgb{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                         static_cast<std::uint8_t>(rng())});
  return p;
}

// The vector paths against the portable one, which processors without SSE2
// run. The SSE2 path runs eight rows at once (two rows a register, each pair
// four pixels behind the one above), falls back to two rows and then one for
// the rows left over and for narrow frames, and has its own loads at the
// frame's end. The AVX2 path runs eight rows as two registers of four, each
// row two pixels behind the one above, one row at a time for the first and
// last 14 steps, and leaves frames of up to 14 columns and the rows past the
// last eight to the SSE2 path. Groups of eight rows start a band at their
// first, third or fifth row. They must agree on every size around those
// limits (dither_paths_test.cpp compares every path with the plain reference
// as well).
class SixelDitherPath : public ::testing::TestWithParam<Ditherer::Path> {
 protected:
  void SetUp() override {
    if (!Ditherer::runs(GetParam())) GTEST_SKIP() << "this build or processor cannot take the path";
  }
};

INSTANTIATE_TEST_SUITE_P(Vector, SixelDitherPath,
                         ::testing::Values(Ditherer::Path::sse2, Ditherer::Path::avx2),
                         [](const ::testing::TestParamInfo<Ditherer::Path>& info) {
                           return std::string(info.param == Ditherer::Path::sse2 ? "Sse2" : "Avx2");
                         });

TEST_P(SixelDitherPath, AgreesWithThePortablePath) {
  std::mt19937 rng(11);
  Ditherer a, b;
  Quantiser q;
  const std::vector<std::pair<int, int>> sizes = {{1, 1},   {2, 1},   {1, 5},   {2, 3},   {3, 2},   {3, 3},
                                                  {5, 7},   {8, 6},   {14, 8},  {15, 8},  {15, 9},  {15, 17},
                                                  {16, 8},  {16, 15}, {17, 13}, {29, 24}, {33, 23}, {441, 9},
                                                  {30, 16}, {31, 16}, {31, 47}, {32, 48}, {45, 60}, {54, 49},
                                                  {61, 64}, {440, 320}};
  for (auto [w, h] : sizes)
    for (int colors : {1, 2, 31, 40, 255}) {
      const Picture pic = randomPicture(rng, w, h);
      const Palette pal = q.build(pic.view(), colors);
      std::vector<std::uint8_t> x(pic.view().pixels()), y(pic.view().pixels());
      ASSERT_TRUE(a.mapOn(GetParam(), pic.view(), pal, x));
      ASSERT_TRUE(b.mapPortable(pic.view(), pal, y));
      ASSERT_EQ(x, y) << w << "x" << h << " colours " << colors;
      for (std::uint8_t i : x) ASSERT_LT(i, pal.size);
    }
}

// With the frame before's indices in out, every path reads each pixel's old
// entry before it overwrites it, and they agree on what the new frame gets.
TEST_P(SixelDitherPath, AgreesWithThePortablePathKeepingTheFrameBefore) {
  std::mt19937 rng(17);
  Ditherer a, b;
  Quantiser q;
  for (auto [w, h] : std::vector<std::pair<int, int>>{{3, 3}, {17, 13}, {29, 24}, {33, 23}, {45, 60}, {441, 9}, {440, 320}})
    for (int colors : {31, 40}) {
      const Picture first = randomPicture(rng, w, h);
      Picture second = first;
      for (auto& v : second.rgb) v = static_cast<std::uint8_t>(std::clamp(int(v) + int(rng() % 9) - 4, 0, 255));
      const Palette pal = q.build(first.view(), colors);
      std::vector<std::uint8_t> x(first.view().pixels()), y(x.size());
      ASSERT_TRUE(a.mapOn(GetParam(), first.view(), pal, x));
      y = x;
      ASSERT_TRUE(a.mapOn(GetParam(), second.view(), pal, x, true));
      ASSERT_TRUE(b.mapPortable(second.view(), pal, y, true));
      ASSERT_EQ(x, y) << w << "x" << h << " colours " << colors;
    }
}

TEST_P(SixelDitherPath, AgreesWithThePortablePathOnAPhotograph) {
  Ditherer a, b;
  Quantiser q;
  auto real = testing::ffmpegPictures({"-i", testing::fixture("coffee.jpg")}, 440, 320, 1);
  ASSERT_TRUE(real) << "ffmpeg could not decode the fixture";
  const Palette pal = q.build((*real)[0].view(), 31);
  std::vector<std::uint8_t> x((*real)[0].view().pixels()), y(x.size());
  ASSERT_TRUE(a.mapOn(GetParam(), (*real)[0].view(), pal, x));
  ASSERT_TRUE(b.mapPortable((*real)[0].view(), pal, y));
  EXPECT_EQ(x, y);
}

// A path this build or processor cannot take is refused, and nothing written.
TEST(SixelDither, RefusesAPathTheProcessorLacks) {
  Picture pic(20, 10);
  const Palette pal = paletteOf({exact(0, 0, 0), exact(255, 255, 255)});
  bool any = false;
  for (Ditherer::Path path : {Ditherer::Path::sse2, Ditherer::Path::avx2}) {
    if (Ditherer::runs(path)) continue;
    any = true;
    Ditherer d;
    std::vector<std::uint8_t> out(pic.view().pixels(), 0xaa);
    EXPECT_FALSE(d.mapOn(path, pic.view(), pal, out));
    EXPECT_EQ(out, std::vector<std::uint8_t>(out.size(), 0xaa));
  }
  if (!any) GTEST_SKIP() << "every path runs here";
}

// The distinct entries in each tile of six rows and kTileWidth columns.
std::vector<std::vector<std::uint8_t>> tileEntries(const std::vector<std::uint8_t>& idx, int w, int h) {
  std::vector<std::vector<std::uint8_t>> tiles;
  for (int y0 = 0; y0 < h; y0 += 6)
    for (int x0 = 0; x0 < w; x0 += Ditherer::kTileWidth) {
      std::vector<std::uint8_t> set;
      for (int y = y0; y < std::min(h, y0 + 6); ++y)
        for (int x = x0; x < std::min(w, x0 + Ditherer::kTileWidth); ++x) set.push_back(idx[y * w + x]);
      std::sort(set.begin(), set.end());
      set.erase(std::unique(set.begin(), set.end()), set.end());
      tiles.push_back(set);
    }
  return tiles;
}

// Every tile keeps to its few entries, on a photograph and on noise, on both
// paths and with the frame before's indices offered; the photograph's tiles
// still use more than one entry where the picture has detail.
TEST(SixelDither, EachTileUsesAtMostItsEntries) {
  auto real = testing::ffmpegPictures({"-i", testing::fixture("coffee.jpg")}, 440, 320, 1);
  ASSERT_TRUE(real) << "ffmpeg could not decode the fixture";
  std::mt19937 rng(29);
  const std::vector<Picture> pictures = {(*real)[0], randomPicture(rng, 101, 47), randomPicture(rng, 37, 13)};
  Quantiser q;
  for (const Picture& pic : pictures) {
    const Palette pal = q.build(pic.view(), 31);
    Ditherer d;
    std::vector<std::uint8_t> vec(pic.view().pixels()), port(vec.size());
    ASSERT_TRUE(d.map(pic.view(), pal, vec));
    ASSERT_TRUE(d.mapPortable(pic.view(), pal, port));
    std::vector<std::uint8_t> following = vec;
    ASSERT_TRUE(d.map(pic.view(), pal, following, true));
    std::size_t mixed = 0;
    for (const auto* idx : {&vec, &port, &following})
      for (const auto& set : tileEntries(*idx, pic.width, pic.height)) {
        ASSERT_LE(set.size(), static_cast<std::size_t>(Ditherer::kTileEntries)) << pic.width << "x" << pic.height;
        mixed += set.size() > 1;
      }
    EXPECT_GT(mixed, 0u) << pic.width << "x" << pic.height;
  }
}

// A tile's entries serve its few far-off pixels too: single bright pixels on
// a dark ground with its shades keep the bright entry (a star field), and
// pixels all nearest to one entry still get a second one to mix with.
TEST(SixelDither, TileEntriesServeRarePixelsAndMixing) {
  const Palette pal = paletteOf({exact(0, 0, 0), exact(10, 10, 10), exact(20, 20, 20), exact(30, 30, 30),
                                 exact(40, 40, 40), exact(100, 100, 100)});
  Picture sky(48, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 48; ++x) sky.set(x, y, pal.colors[(x + y) % 5]);
  for (auto [x, y] : std::vector<std::pair<int, int>>{{3, 2}, {17, 7}, {30, 0}, {46, 11}}) sky.set(x, y, pal.colors[5]);
  Ditherer d;
  std::vector<std::uint8_t> idx(sky.view().pixels());
  ASSERT_TRUE(d.map(sky.view(), pal, idx));
  for (auto [x, y] : std::vector<std::pair<int, int>>{{3, 2}, {17, 7}, {30, 0}, {46, 11}})
    EXPECT_EQ(idx[y * 48 + x], 5) << x << "," << y;
  // 30% grey between entries 0% and 100%: about 30% of the pixels white.
  EXPECT_NEAR(whiteShare(d, 77, 48), 77 / 255.0, 0.05);
}

// A frame that differs from the one before only by faint noise keeps almost
// every pixel's entry when the frame before's indices are offered; mapped
// afresh, the noise moves the error diffusion's pattern in many more places.
TEST(SixelDither, TheFrameBeforeHoldsAStillPictureStill) {
  auto real = testing::ffmpegPictures({"-i", testing::fixture("coffee.jpg")}, 440, 320, 1);
  ASSERT_TRUE(real) << "ffmpeg could not decode the fixture";
  std::mt19937 rng(19);
  Picture noisy = (*real)[0];
  for (auto& v : noisy.rgb) v = static_cast<std::uint8_t>(std::clamp(int(v) + int(rng() % 5) - 2, 0, 255));
  Quantiser q;
  const Palette pal = q.build((*real)[0].view(), 31);
  Ditherer d;
  std::vector<std::uint8_t> before(noisy.view().pixels()), kept, fresh(before.size());
  ASSERT_TRUE(d.map((*real)[0].view(), pal, before));
  kept = before;
  ASSERT_TRUE(d.map(noisy.view(), pal, kept, true));
  ASSERT_TRUE(d.map(noisy.view(), pal, fresh));
  auto changed = [&](const std::vector<std::uint8_t>& v) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < v.size(); ++i) n += v[i] != before[i];
    return double(n) / double(v.size());
  };
  EXPECT_LT(changed(kept), 0.1);
  EXPECT_GT(changed(fresh), 2 * changed(kept));
  // Still close to the noisy frame seen from a little way off.
  EXPECT_GT(blurredPsnr(noisy.rgb, shownPicture(kept, pal), 440, 320), 36.0);
}

// A palette of up to 64 entries counts each tile's entries by other means
// than a larger one. An entry appended as a copy of entry 0 is never nearest
// nor a partner (the lower of equals wins), so a 65-entry palette must give
// the 64-entry one's indices, fresh and keeping the frame before's.
TEST(SixelDither, CountingAgreesAcrossSixtyFourEntries) {
  Quantiser q;
  auto real = testing::ffmpegPictures({"-i", testing::fixture("coffee.jpg")}, 440, 320, 1);
  ASSERT_TRUE(real) << "ffmpeg could not decode the fixture";
  const RgbView view = (*real)[0].view();
  Palette small = q.build(view, 64);
  ASSERT_GT(small.size, 40);
  while (small.size < 64) small.colors[small.size++] = small.colors[0];
  Palette large = small;
  large.colors[large.size++] = small.colors[0];
  for (bool previous : {false, true}) {
    Ditherer a, b;
    std::vector<std::uint8_t> x(view.pixels()), y(x.size());
    if (previous) {  // both start from the same frame before: a plain mapping on the small palette
      ASSERT_TRUE(a.map(view, small, x));
      y = x;
    }
    ASSERT_TRUE(a.map(view, small, x, previous));
    ASSERT_TRUE(b.map(view, large, y, previous));
    EXPECT_EQ(x, y) << (previous ? "keeping the frame before" : "fresh");
    EXPECT_EQ(std::count(y.begin(), y.end(), 64), 0);
  }
}

// map takes the SSE2 path exactly where the processor has it, and the AVX2
// path where it has AVX2 too, but never in a 64-bit Windows build. A run
// under qemu-i386 names in VIDLARK_EXPECT_SSE2 and VIDLARK_EXPECT_AVX2 what
// the processor it emulates has; every 64-bit x86 processor has SSE2.
TEST(SixelDither, VectorPathFollowsTheProcessor) {
  const char* expected = std::getenv("VIDLARK_EXPECT_SSE2");
  EXPECT_EQ(Ditherer::vectorPath(), Ditherer::runs(Ditherer::Path::sse2));
  EXPECT_TRUE(Ditherer::runs(Ditherer::Path::portable));
#if defined(_WIN64)
  EXPECT_FALSE(Ditherer::runs(Ditherer::Path::avx2));
#endif
#if defined(__x86_64__)
  EXPECT_TRUE(Ditherer::vectorPath());
  if (expected != nullptr) {
    EXPECT_STREQ(expected, "1");
  }
#else
  if (expected == nullptr) GTEST_SKIP() << "VIDLARK_EXPECT_SSE2 is not set";
  EXPECT_EQ(Ditherer::vectorPath(), std::string_view(expected) == "1");
  if (const char* expectedAvx2 = std::getenv("VIDLARK_EXPECT_AVX2"); expectedAvx2 != nullptr) {
    EXPECT_EQ(Ditherer::runs(Ditherer::Path::avx2), std::string_view(expectedAvx2) == "1");
  }
#endif
  if (!Ditherer::vectorPath()) {
    EXPECT_FALSE(Ditherer::runs(Ditherer::Path::avx2));
  }
}

TEST(SixelDither, ReusedAcrossPalettesAndSizesMatchesAFreshOne) {
  std::mt19937 rng(13);
  Quantiser q;
  Ditherer reused;
  for (auto [w, h] : std::vector<std::pair<int, int>>{{440, 320}, {17, 5}, {300, 2}, {440, 320}}) {
    const Picture pic = randomPicture(rng, w, h);
    const Palette pal = q.build(pic.view(), 31);
    std::vector<std::uint8_t> x(pic.view().pixels()), y(x.size());
    ASSERT_TRUE(reused.map(pic.view(), pal, x));
    Ditherer fresh;
    ASSERT_TRUE(fresh.map(pic.view(), pal, y));
    EXPECT_EQ(x, y) << w << "x" << h;
  }
}

TEST(SixelDither, RefusesBadArgumentsWithoutWriting) {
  const Palette pal = paletteOf({exact(0, 0, 0)});
  Picture pic(4, 4);
  struct Case {
    const char* name;
    RgbView frame;
    Palette palette;
    std::size_t out;
  };
  for (const Case& c : {Case{"NoData", RgbView{nullptr, 4, 4}, pal, 16}, Case{"ZeroWidth", RgbView{pic.rgb.data(), 0, 4}, pal, 16},
                        Case{"EmptyPalette", pic.view(), Palette{}, 16}, Case{"ShortOut", pic.view(), pal, 15}}) {
    std::vector<std::uint8_t> out(c.out, 0xaa);
    Ditherer d;
    EXPECT_FALSE(d.map(c.frame, c.palette, out)) << c.name;
    EXPECT_FALSE(d.mapPortable(c.frame, c.palette, out)) << c.name;
    EXPECT_EQ(out, std::vector<std::uint8_t>(c.out, 0xaa)) << c.name;
  }
}

}  // namespace
}  // namespace vidlark::sixel
