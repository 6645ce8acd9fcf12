#include "sixel/register_banks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "e2e/shared_palette_screen.h"
#include "sixel/decoder.h"
#include "sixel/emitter.h"
#include "sixel/encoder.h"
#include "sixel/frames.h"

namespace vidlark::sixel {
namespace {

using testing::Picture;

// Pictures that follow one another as a playback's do: a colour wash that
// moves, then a cut to other colours and back. Built in code, so that the
// test needs no ffmpeg (it runs in the Windows and 32-bit builds too).
std::vector<Picture> playbackFrames() {
  std::vector<Picture> v;
  auto wash = [](int shift, int hue) {
    Picture p(440, 320);
    for (int y = 0; y < 320; ++y)
      for (int x = 0; x < 440; ++x) {
        const int a = (x + shift) * 255 / 520, b = y * 255 / 319;
        p.set(x, y, hue == 0   ? Rgb{std::uint8_t(a), std::uint8_t(b), std::uint8_t(255 - a)}
                    : hue == 1 ? Rgb{std::uint8_t(255 - b), std::uint8_t((a + b) / 2), std::uint8_t(a)}
                               : Rgb{std::uint8_t((x / 20 + y / 20) % 2 ? 230 : 20), std::uint8_t(b),
                                     std::uint8_t((x * 7) % 256)});
      }
    return p;
  };
  for (int i = 0; i < 3; ++i) v.push_back(wash(i * 30, 0));
  v.push_back(wash(0, 1));
  v.push_back(wash(0, 2));
  v.push_back(wash(60, 0));
  return v;
}

// The bytes a playback sends: each picture at row 3, column 9, through
// encoders made one after another (a new attempt after a seek makes a new one).
std::string playback(const std::vector<Picture>& frames, RegisterBanks* banks, std::vector<int>* firsts = nullptr) {
  std::string out;
  auto encoder = std::make_unique<Encoder>(32, banks);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i == 3) encoder = std::make_unique<Encoder>(32, banks);
    auto image = encoder->encode(frames[i].view(), Continuity::followsPrevious);
    EXPECT_TRUE(image) << image.error().message;
    if (!image) break;
    if (firsts) firsts->push_back(encoder->firstRegister());
    out += "\033[3;9H" + std::string(*image);
  }
  return out;
}

TEST(SixelRegisterBanks, AScreenWithOnePaletteNeverShowsAPictureInAnothersColours) {
  const auto frames = playbackFrames();
  ASSERT_EQ(frames.size(), 6u);

  // Registers 1 to 31 for every picture: the scripted screen sees the old
  // picture recoloured by the new one's definitions.
  {
    vidlark::testing::SharedPaletteScreen screen;
    screen.feed(playback(frames, nullptr));
    EXPECT_EQ(screen.pictures(), 6);
    EXPECT_FALSE(screen.faults().empty()) << "the screen model must catch the false colours";
  }
  // Banks in turn, across encoders: never, at any byte.
  RegisterBanks banks;
  std::vector<int> firsts;
  const std::string bytes = playback(frames, &banks, &firsts);
  EXPECT_EQ(firsts, (std::vector<int>{1, 257, 1, 257, 1, 257}));
  vidlark::testing::SharedPaletteScreen screen;
  // Fed in small torn pieces, as a line delivers them.
  for (std::size_t at = 0; at < bytes.size(); at += 97) screen.feed(std::string_view(bytes).substr(at, 97));
  EXPECT_EQ(screen.pictures(), 6);
  EXPECT_EQ(screen.firstRegisters(), (std::vector<int>{1, 257, 1, 257, 1, 257}));
  EXPECT_GT(screen.painted(), 6L * 440 * 320 - 1);
  for (const auto& f : screen.faults())
    ADD_FAILURE() << "register " << f.reg << " redefined over " << f.pixels << " pixels at byte " << f.offset;
}

// A picture in the second bank is the same picture: the same pixels, its
// registers 256 higher; a picture in the first bank is byte for byte what an
// encoder without banks writes, so other terminals' streams stay as they are.
TEST(SixelRegisterBanks, TheSecondBankShowsTheSamePicture) {
  const auto frames = playbackFrames();
  ASSERT_FALSE(frames.empty());
  RegisterBanks banks;
  Encoder plain(32), banked(32, &banks);
  const std::string first(*banked.encode(frames[0].view()));
  EXPECT_EQ(first, std::string(*plain.encode(frames[0].view())));
  const std::string second(*banked.encode(frames[0].view()));
  EXPECT_EQ(banked.firstRegister(), 257);
  EXPECT_NE(second.find("#257;2;"), std::string::npos);
  EXPECT_EQ(second.find("#1;2;"), std::string::npos);
  auto a = decode(first), b = decode(second);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->rgb, b->rgb);
  EXPECT_EQ(banks.next(), 1);
}

TEST(SixelRegisterBanks, TheEmittersFirstRegister) {
  Palette pal;
  pal.size = 2;
  pal.colors[0] = {255, 0, 0};
  pal.colors[1] = {0, 0, 255};
  const std::vector<std::uint8_t> idx = {0, 1, 1, 0};
  Emitter e;
  // Registers base and base + 1 carry the pixels; the first band names the
  // other 29 of the 31 too.
  auto want = [](int base) {
    std::string s = "\033P0;0;8q\"1;1#" + std::to_string(base) + ";2;100;0;0#" + std::to_string(base + 1) +
                    ";2;0;0;100#" + std::to_string(base) + "@A$#" + std::to_string(base + 1) + "A@";
    for (int r = 2; r < 31; ++r) s += "$#" + std::to_string(base + r);
    return s + "\033\\";
  };
  for (int base : {1, 257, 993}) {
    auto got = e.emit(idx, 2, 2, pal, 31, base);
    ASSERT_TRUE(got) << base;
    EXPECT_EQ(std::string(*got), want(base)) << base;
  }
  EXPECT_EQ(std::string(*e.emit(idx, 2, 2, pal, 31)), want(1)) << "registers from 1 unless told";
  // 994 + 31 - 1 passes 1023.
  for (int base : {0, -5, 994}) EXPECT_FALSE(e.emit(idx, 2, 2, pal, 31, base)) << base;
}

TEST(SixelRegisterBanks, TheScreensBanksFollowTheTerminal) {
  useScreenBanks(false);
  EXPECT_EQ(screenBanks(), nullptr);
  useScreenBanks(true);
  ASSERT_NE(screenBanks(), nullptr);
  EXPECT_EQ(screenBanks(), screenBanks()) << "one for the process";
  useScreenBanks(false);
  EXPECT_EQ(screenBanks(), nullptr);
}

}  // namespace
}  // namespace vidlark::sixel
