/*
 * Turns one RGB frame into a sixel image by running the quantiser, ditherer and emitter in that
 * order, over buffers that outlive the call. The palette, indices and size one call leaves behind
 * decide what the next may reuse.
 */
#include "sixel/encoder.h"

#include <algorithm>
#include <span>

namespace vidlark::sixel {

Encoder::Encoder(int colors, RegisterBanks* banks)
    : colors_(std::clamp(colors, 2, kMaxPaletteSize + 1)), banks_(banks) {}

Result<std::string_view> Encoder::encode(const RgbView& frame, Continuity continuity) {
  if (!frame.valid()) return fail("sixel: invalid frame");
  const int registers = colors_ - 1;
  const Palette& fresh = quantiser_.build(frame, registers);
  const bool keep = continuity == Continuity::followsPrevious && palette_.size > 0 &&
                    quantiser_.cost(palette_) <= kKeepPalette * quantiser_.cost(fresh);
  if (!keep) palette_ = fresh;
  const Palette& palette = palette_;
  // The last frame's indices are still in indices_: with its palette kept, a
  // pixel of the same size of frame may keep its entry.
  const bool sameShape = frame.width == width_ && frame.height == height_;
  if (indices_.size() < frame.pixels()) indices_.resize(frame.pixels());
  std::span<std::uint8_t> indices(indices_.data(), frame.pixels());
  width_ = frame.width;
  height_ = frame.height;
  // Zeroing the size on failure makes indices() empty and the next call's sameShape false, as a
  // valid frame has positive sides, so unfinished indices are not reused.
  if (auto st = ditherer_.map(frame, palette, indices, keep && sameShape); !st) {
    width_ = height_ = 0;
    return fail(st.error());
  }
  const int first = banks_ ? banks_->next() : 1;
  auto image = emitter_.emit(indices, frame.width, frame.height, palette, registers, first);
  if (image) {
    first_ = first;
    // Taken only once the image exists: after a failed emit, next() still gives the same bank.
    if (banks_) banks_->taken();
  }
  return image;
}

}  // namespace vidlark::sixel
