// Writes palette indices as one DEC sixel image.
//
// The stream: "\033P0;0;8q", the raster attributes "\"1;1" (pixel aspect 1:1,
// no size), one "#r;2;R;G;B" per palette entry in whole percent (registers
// from 1, or from another first register), then the
// pixels in bands of six rows separated by "-". Within a band the registers go
// in ascending order, each as "$" (not before the first in the image), "#r" and
// one character per column, 63 plus six bits with bit 0 for the band's top row.
// Runs of four or more equal characters become "!n" and the character, with n
// at most 255; empty characters that run to the end of a row are left out. The
// first band names every register from 1 up, used or not. "\033\\" ends it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sixel/palette.h"

namespace vidlark::sixel {

class Emitter {
 public:
  /// Encodes width x height pixels (indices row-major, each a palette index;
  /// index i is register i + firstRegister). registers (1 to 255) is how many
  /// registers the first band names. The bytes live in this object until the
  /// next call. Fails on a non-positive size, a short indices span, registers
  /// out of range, or registers that would pass register kMaxRegister.
  Result<std::string_view> emit(std::span<const std::uint8_t> indices, int width, int height,
                                const Palette& palette, int registers, int firstRegister = 1);

  /// The highest register number written: the VT340's and xterm's 1024
  /// registers are numbered 0 to 1023.
  static constexpr int kMaxRegister = 1023;

 private:
  std::vector<char> out_;
  std::vector<std::uint8_t> bits_;  // 256 rows of width sixel bits, all zero between bands
};

}  // namespace vidlark::sixel
