/*
 * Turns sixel text into an RGB buffer in two passes. The first locates the body between introducer
 * and terminator and walks it with Parser, tracking a pen position, the current colour and the
 * painted extent, and records painted pixels as strokes. The buffer is allocated once the final
 * size is known, and the strokes are replayed in order, so a later one overwrites an earlier one
 * at the same place.
 */
#include "sixel/decoder.h"

#include <algorithm>
#include <array>

#include "sixel/palette.h"

namespace vidlark::sixel {
namespace {

constexpr int kRegisters = 1024;
constexpr int kMaxSide = 16384;

// Holds the colour itself, not its register, so redefining a register leaves earlier pixels alone.
// Coordinates stay below kMaxSide, which fits 16 bits.
struct Stroke {
  std::uint16_t x, y;
  std::uint8_t r, g, b;
};

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  bool done() const { return i_ >= s_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(s_[i_]); }
  unsigned char next() { return static_cast<unsigned char>(s_[i_++]); }

  // Numeric parameters separated by ";", as many as there are; each capped so
  // that it cannot overflow.
  int params(std::array<int, 8>& out) {
    int n = 0;
    out.fill(0);
    bool any = false;
    while (!done()) {
      const unsigned char c = peek();
      if (c >= '0' && c <= '9') {
        // Parameters past the eighth are counted but not stored.
        if (n < static_cast<int>(out.size())) out[n] = std::min(out[n] * 10 + (c - '0'), 1000000);
        any = true;
      } else if (c == ';') {
        ++n;
        any = true;
      } else {
        break;
      }
      ++i_;
    }
    // There is one more parameter than separators: "2;0;100" leaves n at 2 and returns 3. No digit
    // or separator at all returns 0.
    return any ? n + 1 : 0;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

Result<DecodedImage> decode(std::string_view bytes) {
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x90') {
      start = i + 1;
      break;
    }
    if (bytes[i] == '\033' && i + 1 < bytes.size() && bytes[i + 1] == 'P') {
      start = i + 2;
      break;
    }
  }
  if (start == std::string_view::npos) return fail("sixel: no DCS introducer");
  std::size_t q = start;
  while (q < bytes.size() && ((bytes[q] >= '0' && bytes[q] <= '9') || bytes[q] == ';')) ++q;
  if (q >= bytes.size() || bytes[q] != 'q') return fail("sixel: not a sixel DCS");
  std::size_t end = q + 1;
  while (end < bytes.size() && bytes[end] != '\x9c' && !(bytes[end] == '\033' && end + 1 < bytes.size() && bytes[end + 1] == '\\'))
    ++end;
  if (end >= bytes.size()) return fail("sixel: unterminated image");

  std::vector<Rgb> colors(kRegisters);
  Rgb current{};
  std::vector<Stroke> strokes;
  int x = 0, y = 0;
  int rasterW = 0, rasterH = 0, maxX = -1, maxY = -1;
  Parser in(bytes.substr(q + 1, end - q - 1));
  std::array<int, 8> p{};

  auto paint = [&](unsigned char ch, int repeat) -> Status {
    // Bit 0 is the top pixel of six: '~' (126) gives 63, a full column, and '?' (63) gives 0,
    // which moves x without painting.
    const int bits = ch - 63;
    if (x + repeat > kMaxSide) return fail("sixel: image too large");
    for (int r = 0; r < 6; ++r) {
      if (!(bits & (1 << r))) continue;
      if (y + r >= kMaxSide) return fail("sixel: image too large");
      for (int k = 0; k < repeat; ++k)
        strokes.push_back(Stroke{static_cast<std::uint16_t>(x + k), static_cast<std::uint16_t>(y + r), current.r,
                                 current.g, current.b});
      // The extent grows only where a bit is set, so trailing blanks do not widen the image.
      maxY = std::max(maxY, y + r);
      maxX = std::max(maxX, x + repeat - 1);
    }
    x += repeat;
    return {};
  };

  while (!in.done()) {
    const unsigned char c = in.next();
    if (c >= 63 && c <= 126) {
      if (auto st = paint(c, 1); !st) return fail(st.error());
    } else if (c == '!') {
      in.params(p);
      // A missing or zero count paints once.
      const int repeat = std::max(p[0], 1);
      if (in.done()) break;
      const unsigned char ch = in.next();
      if (ch < 63 || ch > 126) return fail("sixel: repeat without a sixel character");
      if (auto st = paint(ch, repeat); !st) return fail(st.error());
    } else if (c == '#') {
      const int n = in.params(p);
      if (p[0] >= kRegisters) return fail("sixel: colour register out of range");
      // Five or more parameters define the register and select it; exactly one only selects it.
      if (n >= 5) {
        if (p[1] != 2) return fail("sixel: colour system other than RGB");
        colors[p[0]] = Rgb{percentToLevel(std::min(p[2], 100)), percentToLevel(std::min(p[3], 100)),
                           percentToLevel(std::min(p[4], 100))};
      } else if (n != 1) {
        return fail("sixel: malformed colour introducer");
      }
      current = colors[p[0]];
    } else if (c == '"') {
      const int n = in.params(p);
      if (n >= 4) {
        if (p[2] > kMaxSide || p[3] > kMaxSide) return fail("sixel: image too large");
        rasterW = p[2];
        rasterH = p[3];
      }
    } else if (c == '$') {
      x = 0;
    } else if (c == '-') {
      x = 0;
      y += 6;
    }
    // Anything else (line breaks, stray bytes) is ignored, as terminals do.
  }

  DecodedImage img;
  img.width = std::max(rasterW, maxX + 1);
  img.height = std::max(rasterH, maxY + 1);
  // Both sides cover the painted extent, so each stroke lands inside the buffer.
  img.rgb.assign(static_cast<std::size_t>(img.width) * img.height * 3, 0);
  for (const Stroke& s : strokes) {
    std::uint8_t* px = img.rgb.data() + (static_cast<std::size_t>(s.y) * img.width + s.x) * 3;
    px[0] = s.r;
    px[1] = s.g;
    px[2] = s.b;
  }
  return img;
}

}  // namespace vidlark::sixel
