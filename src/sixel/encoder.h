// One frame in, one DEC sixel image out: median-cut palette, Floyd-Steinberg
// mapping, sixel stream. One Encoder serves a whole playback and keeps its
// buffers from frame to frame, so once it has seen a frame of the largest size
// it allocates nothing more.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sixel/dither.h"
#include "sixel/emitter.h"
#include "sixel/image.h"
#include "sixel/quantiser.h"

namespace vidlark::sixel {

class Encoder {
 public:
  /// colors is the colour count the player hands in (32): the palette holds at
  /// most colors - 1 entries on registers 1 to colors - 1. Clamped to 2..256.
  explicit Encoder(int colors = 32);

  /// The sixel image of frame, from "\033P" to "\033\\", with the raster
  /// attributes "\"1;1" right before the first colour definition. The bytes
  /// live in this object until the next encode. Fails only on an invalid frame.
  Result<std::string_view> encode(const RgbView& frame);

  int colors() const { return colors_; }
  /// The palette of the last frame encoded.
  const Palette& palette() const { return quantiser_.palette(); }

 private:
  int colors_;
  Quantiser quantiser_;
  Ditherer ditherer_;
  Emitter emitter_;
  std::vector<std::uint8_t> indices_;
};

}  // namespace vidlark::sixel
