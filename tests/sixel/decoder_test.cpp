/*
 * Feeds short hand-written sixel streams to decode and checks either the exact picture or the
 * exact error message. Each row of the table becomes one test, named after the row. A non-empty
 * error marks an expected failure; otherwise the size is compared before the pixels.
 */
#include "sixel/decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sixel/frames.h"

namespace vidlark::sixel {
namespace {

struct DecodeCase {
  std::string name;
  std::string in;
  int width = 0, height = 0;
  std::vector<Rgb> pixels;  // row-major; empty for a failure
  std::string error;        // expected message of a failure
};

class SixelDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SixelDecode, Pixels) {
  const DecodeCase& c = GetParam();
  auto img = decode(c.in);
  // A failure row's width, height and pixels go unread, so the table leaves them 0, 0 and empty.
  if (!c.error.empty()) {
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().message, c.error);
    return;
  }
  ASSERT_TRUE(img) << img.error().message;
  ASSERT_EQ(img->width, c.width);
  ASSERT_EQ(img->height, c.height);
  // Three bytes per pixel. A mismatch must end the test here, because the loop below indexes the
  // expected list unchecked and would run past the end of a short one.
  ASSERT_EQ(img->rgb.size(), c.pixels.size() * 3);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) EXPECT_EQ(testing::pixelOf(*img, x, y), c.pixels[y * c.width + x]) << x << "," << y;
}

// K is also what the rows expect wherever nothing was painted.
const Rgb K{0, 0, 0}, R{255, 0, 0}, G{0, 255, 0}, B{0, 0, 255}, W{255, 255, 255};

// A sixel character minus 63 gives six bits, the lowest being the top pixel: ~ is 63, a full
// column, @ is 1, the top pixel alone, and ? is 0, which leaves earlier paint showing. In NextBand
// the second @ therefore lands on row 6, making the height 7 with five black rows between. In
// HalfPercent 50% of 255 is 127.5, expected as 128.
INSTANTIATE_TEST_SUITE_P(
    Sixel, SixelDecode,
    ::testing::Values(
        DecodeCase{"FullColumn", "\033Pq#1;2;100;0;0#1~\033\\", 1, 6, {R, R, R, R, R, R}, ""},
        DecodeCase{"Repeat", "\033Pq#1;2;0;100;0#1!3@\033\\", 3, 1, {G, G, G}, ""},
        DecodeCase{"RepeatZeroIsOne", "\033Pq#1;2;0;100;0#1!0@\033\\", 1, 1, {G}, ""},
        DecodeCase{"CarriageReturnPaintsOver", "\033Pq#1;2;100;0;0#2;2;0;0;100#1@@$#2?@\033\\", 2, 1, {R, B}, ""},
        DecodeCase{"NextBand", "\033Pq#1;2;100;100;100#1@-@\033\\", 1, 7, {W, K, K, K, K, K, W}, ""},
        DecodeCase{"RasterSizeBeyondPaint", "\033P0;0;8q\"1;1;3;2#1;2;100;0;0#1@\033\\", 3, 2, {R, K, K, K, K, K}, ""},
        DecodeCase{"RedefinitionAffectsLaterPixels", "\033Pq#1;2;100;0;0#1@#1;2;0;0;100#1@\033\\", 2, 1, {R, B}, ""},
        DecodeCase{"HalfPercent", "\033Pq#1;2;50;0;100#1@\033\\", 1, 1, {Rgb{128, 0, 255}}, ""},
        DecodeCase{"UndefinedRegisterIsBlack", "\033Pq#7@#1;2;0;0;100#1@\033\\", 2, 1, {K, B}, ""},
        DecodeCase{"EightBitControls", "\x90q#1;2;0;0;100#1@\x9c", 1, 1, {B}, ""},
        DecodeCase{"BytesBeforeTheImage", "\033[3;9H\033Pq#1;2;0;0;100#1@\r\n\033\\", 1, 1, {B}, ""},
        DecodeCase{"NoIntroducer", "#1;2;0;0;100#1@", 0, 0, {}, "sixel: no DCS introducer"},
        DecodeCase{"OtherDcs", "\033P1$r0m\033\\", 0, 0, {}, "sixel: not a sixel DCS"},
        DecodeCase{"Unterminated", "\033Pq#1;2;0;0;100#1@", 0, 0, {}, "sixel: unterminated image"},
        DecodeCase{"Hls", "\033Pq#1;1;120;50;100#1@\033\\", 0, 0, {}, "sixel: colour system other than RGB"},
        DecodeCase{"RegisterTooHigh", "\033Pq#1024;2;0;0;0\033\\", 0, 0, {}, "sixel: colour register out of range"},
        DecodeCase{"RasterTooLarge", "\033Pq\"1;1;20000;1\033\\", 0, 0, {}, "sixel: image too large"},
        DecodeCase{"RunTooLong", "\033Pq#1!20000@\033\\", 0, 0, {}, "sixel: image too large"},
        DecodeCase{"RepeatWithoutCharacter", "\033Pq#1!5$\033\\", 0, 0, {}, "sixel: repeat without a sixel character"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vidlark::sixel
