// The colour palette shared by the quantiser, the ditherer and the encoder, and
// the whole-percent colour model of sixel colour definitions.
#pragma once

#include <array>
#include <cstdint>

namespace vidlark::sixel {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
static_assert(sizeof(Rgb) == 3);

/// Sixel colour registers are numbered 0 to 255; register 0 is left unused, so
/// a palette holds at most 255 entries.
inline constexpr int kMaxPaletteSize = 255;

/// Entry i goes out as colour register i + 1.
struct Palette {
  std::array<Rgb, kMaxPaletteSize> colors{};
  int size = 0;
};

/// The whole percent a colour definition carries for an 8-bit level: the level
/// widened to 16 bits (v * 257) times 100 / 65535, rounded down.
constexpr int toPercent(std::uint8_t v) { return v * 257 * 100 / 65535; }

/// The 8-bit level a terminal shows for a whole percent (0 to 100), rounded to
/// nearest.
constexpr std::uint8_t percentToLevel(int p) { return static_cast<std::uint8_t>((p * 255 + 50) / 100); }

/// The smallest 8-bit level whose toPercent is p (0 to 100).
constexpr std::uint8_t levelForPercent(int p) { return static_cast<std::uint8_t>((p * 255 + 99) / 100); }

/// What a terminal shows for register value v once it has gone through a
/// colour definition.
constexpr std::uint8_t shownLevel(std::uint8_t v) { return percentToLevel(toPercent(v)); }

}  // namespace vidlark::sixel
