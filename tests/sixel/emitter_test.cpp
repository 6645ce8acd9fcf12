#include "sixel/emitter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vidlark::sixel {
namespace {

Palette paletteOf(std::vector<Rgb> colors) {
  Palette p;
  for (const Rgb& c : colors) p.colors[p.size++] = c;
  return p;
}

const std::string kIntro = "\033P0;0;8q\"1;1";
const std::string kEnd = "\033\\";

struct GoldenCase {
  std::string name;
  int width, height;
  std::vector<std::uint8_t> indices;
  Palette palette;
  int registers;
  std::string want;
};

class EmitterGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(EmitterGolden, WritesTheExactStream) {
  const GoldenCase& c = GetParam();
  Emitter e;
  auto out = e.emit(c.indices, c.width, c.height, c.palette, c.registers);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(std::string(*out), c.want);
}

std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t v) { return std::vector<std::uint8_t>(n, v); }

std::vector<GoldenCase> goldenCases() {
  std::vector<GoldenCase> cases;
  // One colour, 4 x 6: one full band; the unused registers 2 and 3 are named.
  cases.push_back({"OneColour", 4, 6, filled(24, 0), paletteOf({{255, 0, 0}}), 3,
                   kIntro + "#1;2;100;0;0#1!4~$#2$#3" + kEnd});
  // Two colours, 3 x 6: index 0 in rows 0-2 of columns 0-1, index 1 elsewhere.
  {
    std::vector<std::uint8_t> idx = filled(18, 1);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 2; ++x) idx[y * 3 + x] = 0;
    cases.push_back({"TwoColours", 3, 6, idx, paletteOf({{0, 0, 0}, {255, 255, 255}}), 2,
                     kIntro + "#1;2;0;0;0#2;2;100;100;100#1FF$#2ww~" + kEnd});
  }
  // A gradient of six entries in six columns: leading empty runs of 1 to 3
  // are written out, of 4 and more compressed; register 7 is named though unused.
  cases.push_back({"Gradient", 6, 1, {0, 1, 2, 3, 4, 5},
                   paletteOf({{0, 0, 0}, {51, 51, 51}, {102, 102, 102}, {153, 153, 153}, {204, 204, 204}, {255, 255, 255}}),
                   7,
                   kIntro + "#1;2;0;0;0#2;2;20;20;20#3;2;40;40;40#4;2;60;60;60#5;2;80;80;80#6;2;100;100;100" +
                       "#1@$#2?@$#3??@$#4???@$#5!4?@$#6!5?@$#7" + kEnd});
  // Eight rows: a second band two rows high, starting with "-$".
  {
    std::vector<std::uint8_t> idx = filled(16, 0);
    idx[7 * 2 + 1] = 1;
    cases.push_back({"PartialBand", 2, 8, idx, paletteOf({{255, 0, 0}, {0, 0, 255}}), 2,
                     kIntro + "#1;2;100;0;0#2;2;0;0;100#1~~$#2-$#1B@$#2?A" + kEnd});
  }
  // Later bands name only the registers they use, in ascending order.
  {
    std::vector<std::uint8_t> idx = filled(24, 1);
    for (int y = 6; y < 12; ++y) {
      idx[y * 2] = 2;
      idx[y * 2 + 1] = 0;
    }
    cases.push_back({"LaterBandRegisterOrder", 2, 12, idx, paletteOf({{0, 0, 0}, {255, 0, 0}, {0, 255, 0}}), 3,
                     kIntro + "#1;2;0;0;0#2;2;100;0;0#3;2;0;100;0#1$#2~~$#3-$#1?~$#3~" + kEnd});
  }
  // Runs longer than 255 go out in pieces of 255; the rest follows the rules.
  for (auto [width, body] : std::vector<std::pair<int, std::string>>{{255, "!255@"},
                                                                      {256, "!255@@"},
                                                                      {258, "!255@@@@"},
                                                                      {259, "!255@!4@"},
                                                                      {510, "!255@!255@"},
                                                                      {600, "!255@!255@!90@"}})
    cases.push_back({"Run" + std::to_string(width), width, 1, filled(width, 0), paletteOf({{0, 255, 0}}), 1,
                     kIntro + "#1;2;0;100;0#1" + body + kEnd});
  // Percentages round down: 254 is 99.6% and goes out as 99.
  cases.push_back({"PercentRoundsDown", 1, 1, {0}, paletteOf({{254, 128, 1}}), 1,
                   kIntro + "#1;2;99;50;0#1@" + kEnd});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Sixel, EmitterGolden, ::testing::ValuesIn(goldenCases()),
                         [](const auto& info) { return info.param.name; });

struct BadCase {
  std::string name;
  int width, height;
  std::size_t indices;
  int registers;
};

TEST(SixelEmitter, RejectsBadArguments) {
  const Palette palette = paletteOf({{1, 2, 3}});
  for (const BadCase& c : std::vector<BadCase>{{"ZeroWidth", 0, 1, 1, 1},
                                               {"NegativeHeight", 1, -1, 1, 1},
                                               {"ShortIndices", 4, 2, 7, 1},
                                               {"NoRegisters", 1, 1, 1, 0},
                                               {"TooManyRegisters", 1, 1, 1, 256}}) {
    std::vector<std::uint8_t> idx(c.indices, 0);
    Emitter e;
    EXPECT_FALSE(e.emit(idx, c.width, c.height, palette, c.registers)) << c.name;
  }
}

// The stream written straight from its description, one character at a time.
std::string reference(const std::vector<std::uint8_t>& idx, int w, int h, const Palette& pal, int registers) {
  std::string o = kIntro;
  for (int i = 0; i < pal.size; ++i)
    o += "#" + std::to_string(i + 1) + ";2;" + std::to_string(pal.colors[i].r * 257 * 100 / 65535) + ";" +
         std::to_string(pal.colors[i].g * 257 * 100 / 65535) + ";" +
         std::to_string(pal.colors[i].b * 257 * 100 / 65535);
  bool first = true;
  for (int top = 0; top < h; top += 6) {
    if (top > 0) o += '-';
    for (int reg = 1; reg <= 255; ++reg) {
      std::string row;
      bool used = false;
      for (int x = 0; x < w; ++x) {
        int bits = 0;
        for (int r = 0; r < 6 && top + r < h; ++r)
          if (idx[(top + r) * w + x] == reg - 1) bits |= 1 << r;
        used = used || bits != 0;
        row += static_cast<char>(63 + bits);
      }
      if (!used && !(top == 0 && reg <= registers)) continue;
      if (!first) o += '$';
      first = false;
      o += "#" + std::to_string(reg);
      while (!row.empty() && row.back() == '?') row.pop_back();
      for (std::size_t i = 0; i < row.size();) {
        std::size_t j = i;
        while (j < row.size() && row[j] == row[i]) ++j;
        std::size_t n = j - i;
        for (; n > 255; n -= 255) o += std::string("!255") + row[i];
        o += n >= 4 ? "!" + std::to_string(n) + row[i] : std::string(n, row[i]);
        i = j;
      }
    }
  }
  return o + kEnd;
}

// Random index pictures of many shapes through one Emitter, so that every
// frame also finds the buffers as the frame before left them.
TEST(SixelEmitter, MatchesTheReferenceOnRandomPictures) {
  std::mt19937 rng(7);
  Emitter e;
  for (int t = 0; t < 400; ++t) {
    const int w = std::vector<int>{1, 3, 7, 8, 9, 16, 255, 256, 440, 700}[rng() % 10];
    const int h = 1 + static_cast<int>(rng() % 20);
    Palette pal;
    pal.size = 1 + static_cast<int>(rng() % (t % 5 == 0 ? 255 : 40));
    for (int i = 0; i < pal.size; ++i)
      pal.colors[i] = Rgb{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                          static_cast<std::uint8_t>(rng())};
    const int registers = std::max(pal.size, 1 + static_cast<int>(rng() % 255));
    std::vector<std::uint8_t> idx(static_cast<std::size_t>(w) * h);
    const int mode = t % 4;
    std::uint8_t run = 0;
    for (auto& v : idx) {
      switch (mode) {
        case 0: v = static_cast<std::uint8_t>(rng() % pal.size); break;                         // noise
        case 1: v = rng() % 40 == 0 ? static_cast<std::uint8_t>(rng() % pal.size) : 0; break;  // sparse
        case 2: v = static_cast<std::uint8_t>(rng() % std::min(pal.size, 2)); break;          // two entries
        default:                                                                               // long runs
          if (rng() % 300 == 0) run = static_cast<std::uint8_t>(rng() % pal.size);
          v = run;
      }
    }
    auto out = e.emit(idx, w, h, pal, registers);
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_EQ(std::string(*out), reference(idx, w, h, pal, registers)) << "w=" << w << " h=" << h << " mode=" << mode;
  }
}

// Every run length the stream can carry in one piece and past it, with the
// run at the row's start, between other characters, and at its end (where
// the row's last character is not empty, so that nothing is trimmed): the
// run's form comes from a table per length.
TEST(SixelEmitter, EveryRunLengthMatchesTheReference) {
  const Palette pal = paletteOf({{255, 0, 0}, {0, 255, 0}});
  Emitter e;
  for (int n = 1; n <= 520; ++n)
    for (int before : {0, 1, 5}) {
      const int w = before + n + 2;
      std::vector<std::uint8_t> idx(static_cast<std::size_t>(w) * 2, 1);
      for (int x = before; x < before + n; ++x) idx[static_cast<std::size_t>(x)] = 0;  // top row only
      auto out = e.emit(idx, w, 2, pal, 2);
      ASSERT_TRUE(out) << out.error().message;
      ASSERT_EQ(std::string(*out), reference(idx, w, 2, pal, 2)) << "n=" << n << " before=" << before;
    }
}

}  // namespace
}  // namespace vidlark::sixel
