#include "sixel/encoder.h"

#include <algorithm>
#include <span>

namespace vidlark::sixel {

Encoder::Encoder(int colors) : colors_(std::clamp(colors, 2, kMaxPaletteSize + 1)) {}

Result<std::string_view> Encoder::encode(const RgbView& frame) {
  if (!frame.valid()) return fail("sixel: invalid frame");
  const int registers = colors_ - 1;
  const Palette& palette = quantiser_.build(frame, registers);
  if (indices_.size() < frame.pixels()) indices_.resize(frame.pixels());
  std::span<std::uint8_t> indices(indices_.data(), frame.pixels());
  if (auto st = ditherer_.map(frame, palette, indices); !st) return fail(st.error());
  return emitter_.emit(indices, frame.width, frame.height, palette, registers);
}

}  // namespace vidlark::sixel
