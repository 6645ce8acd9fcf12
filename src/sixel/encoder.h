// One frame in, one DEC sixel image out: median-cut palette, Floyd-Steinberg
// mapping, sixel stream. One Encoder serves a whole playback and keeps its
// buffers from frame to frame, so once it has seen a frame of the largest size
// it allocates nothing more.
//
// A frame that follows another of the same video keeps that frame's palette,
// in the same order, while it serves the new frame almost as well as a fresh
// one, and then its pixels may keep their entries of the frame before
// (Ditherer::map): a still scene keeps its registers and its dither pattern
// instead of shimmering with the source's noise.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sixel/dither.h"
#include "sixel/emitter.h"
#include "sixel/image.h"
#include "sixel/quantiser.h"
#include "sixel/register_banks.h"

namespace vidlark::sixel {

/// Whether a frame may keep the palette of the frame encoded before it.
enum class Continuity { fresh, followsPrevious };

class Encoder {
 public:
  /// colors is the colour count the player hands in (32): the palette holds at
  /// most colors - 1 entries on registers 1 to colors - 1. Clamped to 2..256.
  /// With banks (borrowed, outliving this object) each picture's registers
  /// start at banks->next() instead, and the picture takes that bank.
  explicit Encoder(int colors = 32, RegisterBanks* banks = nullptr);

  /// The sixel image of frame, from "\033P" to "\033\\", with the raster
  /// attributes "\"1;1" right before the first colour definition. The bytes
  /// live in this object until the next encode. Fails only on an invalid frame.
  /// With followsPrevious the last frame's palette is kept when its cost
  /// (Quantiser::cost) on this frame is at most kKeepPalette times the fresh
  /// palette's; with fresh the result depends on the frame alone.
  Result<std::string_view> encode(const RgbView& frame, Continuity continuity = Continuity::fresh);

  /// How much worse than a fresh palette the kept one may fit a frame. The
  /// noise of a still scene moves a fresh median cut by far less; a cut to
  /// another scene by far more.
  static constexpr double kKeepPalette = 1.25;

  int colors() const { return colors_; }
  /// The register of palette entry 0 in the last frame encoded.
  int firstRegister() const { return first_; }
  /// The palette of the last frame encoded.
  const Palette& palette() const { return palette_; }
  /// Its palette indices, one per pixel, row-major; empty before a frame.
  std::span<const std::uint8_t> indices() const {
    return {indices_.data(), static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)};
  }

 private:
  int colors_;
  RegisterBanks* banks_;
  int first_ = 1;
  Quantiser quantiser_;
  Ditherer ditherer_;
  Emitter emitter_;
  std::vector<std::uint8_t> indices_;
  Palette palette_;  // the last frame's
  int width_ = 0, height_ = 0;  // the last frame's, whose indices indices_ holds
};

}  // namespace vidlark::sixel
