#include "sixel/encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "platform/file.h"
#include "platform/paths.h"
#include "sixel/decoder.h"
#include "sixel/frames.h"
#include "sixel/quality.h"
#include "test_util.h"

namespace vidlark::sixel {
namespace {

using testing::exact;
using testing::Picture;

const std::string kIntro = "\033P0;0;8q\"1;1";
const std::string kEnd = "\033\\";

std::string encode(Encoder& e, const Picture& pic) {
  auto out = e.encode(pic.view());
  EXPECT_TRUE(out) << out.error().message;
  return out ? std::string(*out) : std::string();
}

// Frames whose colours all survive the colour definitions, so quantising and
// dithering change nothing and the whole stream is known.
struct GoldenFrame {
  std::string name;
  int colors;
  Picture picture;
  std::string want;
};

class EncoderGolden : public ::testing::TestWithParam<GoldenFrame> {};

TEST_P(EncoderGolden, EncodesTheExactStream) {
  Encoder e(GetParam().colors);
  EXPECT_EQ(encode(e, GetParam().picture), GetParam().want);
}

std::vector<GoldenFrame> goldenFrames() {
  std::vector<GoldenFrame> frames;
  frames.push_back({"OneColour", 4, Picture(4, 6, exact(20, 40, 60)), kIntro + "#1;2;20;40;60#1!4~$#2$#3" + kEnd});
  {
    // 12 white pixels and 6 black ones: white, the more common, is register 1.
    Picture p(3, 6, exact(100, 100, 100));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 2; ++x) p.set(x, y, exact(0, 0, 0));
    frames.push_back({"TwoColours", 3, p, kIntro + "#1;2;100;100;100#2;2;0;0;0#1ww~$#2FF" + kEnd});
  }
  {
    // Six greys, four columns each: three in each tile of twelve columns, so
    // every one survives the limit on entries a tile.
    Picture p(24, 1);
    for (int x = 0; x < 24; ++x) p.set(x, 0, exact(20 * (x / 4), 20 * (x / 4), 20 * (x / 4)));
    frames.push_back({"Gradient", 8, p,
                      kIntro + "#1;2;0;0;0#2;2;20;20;20#3;2;40;40;40#4;2;60;60;60#5;2;80;80;80#6;2;100;100;100" +
                          "#1!4@$#2!4?!4@$#3!8?!4@$#4!12?!4@$#5!16?!4@$#6!20?!4@$#7" + kEnd});
  }
  {
    Picture p(2, 8, exact(100, 0, 0));
    p.set(1, 7, exact(0, 0, 100));
    frames.push_back({"HeightNotAMultipleOfSix", 3, p, kIntro + "#1;2;100;0;0#2;2;0;0;100#1~~$#2-$#1B@$#2?A" + kEnd});
  }
  frames.push_back({"RunLongerThan255", 2, Picture(600, 1, exact(0, 100, 0)), kIntro + "#1;2;0;100;0#1!255@!255@!90@" + kEnd});
  return frames;
}

INSTANTIATE_TEST_SUITE_P(Sixel, EncoderGolden, ::testing::ValuesIn(goldenFrames()),
                         [](const auto& info) { return info.param.name; });

// The player's frame, one colour throughout, with its 32 colours: every band
// holds one data row for register 1, the first band also names registers 2
// to 31, and each 440-column row is "!255" and the character, then "!185".
TEST(SixelEncoder, OneColourPlayerFrame) {
  std::string want = kIntro + "#1;2;20;40;60#1!255~!185~";
  for (int reg = 2; reg <= 31; ++reg) want += "$#" + std::to_string(reg);
  for (int band = 1; band < 53; ++band) want += "-$#1!255~!185~";
  want += "-$#1!255B!185B" + kEnd;  // rows 318 and 319: bits 0 and 1
  Encoder e(32);
  EXPECT_EQ(encode(e, Picture(440, 320, exact(20, 40, 60))), want);
}

std::set<std::tuple<int, int, int>> coloursOf(const DecodedImage& img) {
  std::set<std::tuple<int, int, int>> s;
  for (std::size_t i = 0; i + 2 < img.rgb.size(); i += 3) s.insert({img.rgb[i], img.rgb[i + 1], img.rgb[i + 2]});
  return s;
}

TEST(SixelEncoder, MoreColoursThanThePaletteHolds) {
  // Four colours, two dark ones on the left and two light ones on the right,
  // into two entries: each half keeps its average seen from afar.
  Picture p(16, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool odd = (x + y) % 2;
      p.set(x, y, x < 8 ? (odd ? exact(4, 4, 4) : exact(0, 0, 0)) : (odd ? exact(96, 96, 96) : exact(100, 100, 100)));
    }
  Encoder e(3);
  auto out = e.encode(p.view());
  ASSERT_TRUE(out);
  EXPECT_EQ(e.palette().size, 2);
  auto img = decode(*out);
  ASSERT_TRUE(img) << img.error().message;
  ASSERT_EQ(img->width, 16);
  ASSERT_EQ(img->height, 12);
  EXPECT_EQ(coloursOf(*img).size(), 2u);
  for (int half = 0; half < 2; ++half) {
    double sum = 0, want = 0;
    for (int y = 0; y < 12; ++y)
      for (int x = half * 8; x < half * 8 + 8; ++x) {
        sum += testing::pixelOf(*img, x, y).r;
        want += p.at(x, y).r;
      }
    EXPECT_NEAR(sum / 96, want / 96, 4.0) << half;
  }
}

TEST(SixelEncoder, RefusesAnInvalidFrame) {
  Encoder e;
  EXPECT_FALSE(e.encode(RgbView{nullptr, 440, 320}));
  std::uint8_t px[3] = {};
  EXPECT_FALSE(e.encode(RgbView{px, 0, 1}));
}

TEST(SixelEncoder, ColourCountIsClamped) {
  EXPECT_EQ(Encoder(0).colors(), 2);
  EXPECT_EQ(Encoder(32).colors(), 32);
  EXPECT_EQ(Encoder(1000).colors(), 256);
}

std::vector<Picture> realFrames() {
  std::vector<Picture> frames;
  auto coffee = testing::ffmpegPictures({"-i", testing::fixture("coffee.jpg")}, 440, 320, 1);
  EXPECT_TRUE(coffee) << "ffmpeg could not decode the fixture";
  if (coffee) frames.push_back((*coffee)[0]);
  auto moving = testing::ffmpegPictures({"-f", "lavfi", "-i", "testsrc2=size=440x320:rate=5"}, 440, 320, 4);
  EXPECT_TRUE(moving) << "ffmpeg could not make test frames";
  if (moving) frames.insert(frames.end(), moving->begin(), moving->end());
  return frames;
}

// Real frames through one encoder, as in playback: each decodes to the
// frame's size in palette colours only and, seen from a little way off, close
// to the source; each is what a fresh encoder makes of it.
TEST(SixelEncoder, RealFramesRoundTrip) {
  const std::vector<Picture> frames = realFrames();
  ASSERT_FALSE(frames.empty());
  Encoder playing(32);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Picture& f = frames[i];
    const std::string out = encode(playing, f);
    auto img = decode(out);
    ASSERT_TRUE(img) << img.error().message;
    ASSERT_EQ(img->width, 440);
    ASSERT_EQ(img->height, 320);
    std::set<std::tuple<int, int, int>> shown;
    const Palette& pal = playing.palette();
    ASSERT_LE(pal.size, 31);
    for (int k = 0; k < pal.size; ++k)
      shown.insert({shownLevel(pal.colors[k].r), shownLevel(pal.colors[k].g), shownLevel(pal.colors[k].b)});
    for (const auto& c : coloursOf(*img)) EXPECT_TRUE(shown.count(c)) << "frame " << i;
    EXPECT_GT(psnr(f.rgb, img->rgb), 26.0) << "frame " << i;
    EXPECT_GT(blurredPsnr(f.rgb, img->rgb, 440, 320), 34.0) << "frame " << i;
    Encoder fresh(32);
    EXPECT_EQ(encode(fresh, f), out) << "frame " << i;
  }
}

TEST(SixelEncoder, ReusedAcrossSizesMatchesAFreshEncoder) {
  const std::vector<Picture> frames = realFrames();
  ASSERT_FALSE(frames.empty());
  std::vector<Picture> sequence = {frames[0], Picture(7, 13, exact(10, 90, 30)), Picture(600, 2, exact(1, 2, 3)),
                                   frames[0]};
  Encoder reused(32);
  for (const Picture& p : sequence) {
    Encoder fresh(32);
    EXPECT_EQ(encode(reused, p), encode(fresh, p)) << p.width << "x" << p.height;
  }
}

// A still scene with the source's noise: following frames keep the first
// frame's palette and nearly all of its indices; a cut to another picture
// takes that picture's own palette, as a fresh encoder would.
TEST(SixelEncoder, FollowingFramesKeepAStillSceneStill) {
  auto coffee = testing::ffmpegPictures({"-i", testing::fixture("coffee.jpg")}, 440, 320, 1);
  auto other = testing::ffmpegPictures({"-f", "lavfi", "-i", "testsrc2=size=440x320:rate=5"}, 440, 320, 1);
  ASSERT_TRUE(coffee && other) << "ffmpeg could not make the frames";
  std::mt19937 rng(23);
  Encoder playing(32);
  ASSERT_TRUE(playing.encode((*coffee)[0].view(), Continuity::followsPrevious));
  const Palette first = playing.palette();
  std::vector<std::uint8_t> before(playing.indices().begin(), playing.indices().end());
  for (int i = 0; i < 4; ++i) {
    Picture noisy = (*coffee)[0];
    for (auto& v : noisy.rgb) v = static_cast<std::uint8_t>(std::clamp(int(v) + int(rng() % 7) - 3, 0, 255));
    auto out = playing.encode(noisy.view(), Continuity::followsPrevious);
    ASSERT_TRUE(out);
    ASSERT_EQ(playing.palette().size, first.size);
    EXPECT_TRUE(std::equal(first.colors.begin(), first.colors.begin() + first.size, playing.palette().colors.begin()));
    std::size_t changed = 0;
    for (std::size_t k = 0; k < before.size(); ++k) changed += playing.indices()[k] != before[k];
    EXPECT_LT(double(changed) / double(before.size()), 0.12) << "frame " << i;
    before.assign(playing.indices().begin(), playing.indices().end());
    auto img = decode(*out);
    ASSERT_TRUE(img);
    EXPECT_GT(blurredPsnr(noisy.rgb, img->rgb, 440, 320), 36.0) << "frame " << i;
  }
  const std::string cut = encode(playing, (*other)[0]);  // fresh by default
  auto followed = playing.encode((*other)[0].view(), Continuity::followsPrevious);
  ASSERT_TRUE(followed);
  Encoder fresh(32);
  EXPECT_EQ(std::string(*followed), encode(fresh, (*other)[0]));
  EXPECT_EQ(cut, encode(fresh, (*other)[0]));
}

// The benchmark's kinds of frame against libsixel (img2sixel, 31 colours,
// Floyd-Steinberg) on the same picture: seen from a little way off every one
// is at least as close to the source, in at most the bytes each row allows.
TEST(SixelEncoder, AtLeastLibsixelsQualityInFewerBytes) {
  if (!platform::lookPath("img2sixel")) GTEST_SKIP() << "img2sixel (libsixel-bin) not installed";
  struct Case {
    std::string name;
    std::vector<std::string> input;
    bool darken;  // levels squeezed into 8 to 56: dark and low in contrast
    double maxBytesRatio;
  };
  const std::string coffee = testing::fixture("coffee.jpg");
  const std::vector<Case> cases = {
      {"photograph", {"-i", coffee}, false, 0.9},
      {"dark", {"-i", coffee}, true, 0.7},
      {"gradient",
       {"-f", "lavfi", "-i", "gradients=s=440x320:c0=0x102040:c1=0xf0c080:x0=0:y0=0:x1=439:y1=319:nb_colors=2:seed=1"},
       false, 0.8},
      // Flat areas and sharp edges: libsixel's stream is as small here.
      {"test picture", {"-f", "lavfi", "-i", "testsrc2=size=440x320:rate=5"}, false, 1.05},
  };
  vidlark::testing::TempDir dir;
  for (const Case& c : cases) {
    auto pics = testing::ffmpegPictures(c.input, 440, 320, 1);
    ASSERT_TRUE(pics) << c.name;
    Picture pic = (*pics)[0];
    if (c.darken)
      for (auto& v : pic.rgb) v = static_cast<std::uint8_t>(8 + v * 48 / 255);
    std::string ppm = "P6\n440 320\n255\n";
    ppm.append(reinterpret_cast<const char*>(pic.rgb.data()), pic.rgb.size());
    const std::string path = dir.write(c.name + ".ppm", ppm);
    auto theirs = platform::runToEnd({"img2sixel", "-p", "31", "-d", "fs", path});
    ASSERT_TRUE(theirs && theirs->status.success()) << c.name;
    auto theirImg = decode(theirs->out);
    ASSERT_TRUE(theirImg) << c.name;
    ASSERT_GE(theirImg->width, 440);
    ASSERT_GE(theirImg->height, 320);
    std::vector<std::uint8_t> theirRgb;
    for (int y = 0; y < 320; ++y)
      theirRgb.insert(theirRgb.end(), theirImg->rgb.begin() + std::size_t(y) * theirImg->width * 3,
                      theirImg->rgb.begin() + std::size_t(y) * theirImg->width * 3 + 440 * 3);
    Encoder e(32);
    const std::string ours = encode(e, pic);
    auto ourImg = decode(ours);
    ASSERT_TRUE(ourImg) << c.name;
    const double ourQuality = blurredPsnr(pic.rgb, ourImg->rgb, 440, 320);
    const double theirQuality = blurredPsnr(pic.rgb, theirRgb, 440, 320);
    EXPECT_GE(ourQuality, theirQuality) << c.name;
    EXPECT_LE(double(ours.size()), c.maxBytesRatio * double(theirs->out.size()))
        << c.name << ": " << ours.size() << " bytes against " << theirs->out.size();
  }
}

// Our decoder against libsixel's sixel2png on the same stream.
TEST(SixelDecoder, AgreesWithSixel2png) {
  if (!platform::lookPath("sixel2png")) GTEST_SKIP() << "sixel2png (libsixel-bin) not installed";
  const std::vector<Picture> frames = realFrames();
  ASSERT_FALSE(frames.empty());
  Encoder e(32);
  const std::string stream = encode(e, frames[0]);
  vidlark::testing::TempDir dir;
  const std::string six = dir.write("frame.six", stream);
  const std::string png = dir.file("frame.png");
  auto run = platform::runToEnd({"sixel2png", "-i", six, "-o", png});
  ASSERT_TRUE(run && run->status.success()) << (run ? run->err : run.error().message);
  auto theirs = testing::ffmpegPictures({"-i", png}, 440, 320, 1);
  ASSERT_TRUE(theirs);
  auto ours = decode(stream);
  ASSERT_TRUE(ours);
  int worst = 0;
  for (std::size_t i = 0; i < ours->rgb.size(); ++i)
    worst = std::max(worst, std::abs(int(ours->rgb[i]) - int((*theirs)[0].rgb[i])));
  // Terminals and decoders differ only in how they round a percent.
  EXPECT_LE(worst, 2);
}

}  // namespace
}  // namespace vidlark::sixel
