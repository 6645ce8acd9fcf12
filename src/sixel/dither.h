// Floyd-Steinberg mapping of a frame onto a palette.
//
// The error goes to the neighbours with Floyd and Steinberg's weights (7/16
// right, 3/16 below left, 5/16 below, 1/16 below right, every row left to
// right), but only 13/16 of it is passed on, and a pixel takes an entry that
// is almost as near as the nearest when it is its own of the frame before (on
// request), or its left neighbour's, or else one that its six-row band
// already has in this column or a neighbouring one.
// Both keep flat and slowly changing areas from turning into noise, and keep
// each register of a band in few stretches: the sixel stream pays for every
// stretch of a register with a run of empty characters before it.
//
// Colours are matched per cell of 5 bits a channel: the first time a frame
// meets a cell, the entries are measured from the cell's centre once, and
// every colour in the cell gets the answer.
//
// Each pixel waits for its left neighbour's error, so one row is a chain of
// dependent steps. The SSE2 path keeps eight rows going at once, each two
// pixels behind the row above, which is as far ahead as the error from above
// allows; the portable path runs one row at a time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "sixel/image.h"
#include "sixel/palette.h"

namespace vidlark::sixel {

class Ditherer {
 public:
  /// Writes one palette index per pixel (row-major) into out, which must hold
  /// frame.pixels() bytes. Colours are matched against what a terminal shows
  /// for each entry (shownLevel). With previous, out holds the indices of the
  /// frame before on the same palette and a pixel may keep its own (see
  /// kKeep). Fails, writing nothing, on an invalid frame, an empty palette or
  /// a short out.
  Status map(const RgbView& frame, const Palette& palette, std::span<std::uint8_t> out, bool previous = false);

  /// The same mapping in plain C++, which map uses where SSE2 is missing; the
  /// two give identical indices.
  Status mapPortable(const RgbView& frame, const Palette& palette, std::span<std::uint8_t> out,
                     bool previous = false);

  /// Whether map takes the SSE2 path on this processor: always on x86-64, on
  /// a 32-bit x86 build when the processor has SSE2, never elsewhere.
  static bool vectorPath();

  /// A pixel may take its own entry of the frame before, else its left
  /// neighbour's entry, else one its band already has at this column or the next
  /// one on either side (rows above it in the band, and its own row to the
  /// left), when, seen from the centre of the
  /// pixel's cell, the squared RGB distance to it exceeds the nearest entry's
  /// by at most this. Only the first 32 entries can be taken so.
  static constexpr int kKeep = 250;

 private:
  struct Row;
  Status prepare(const RgbView& frame, const Palette& palette, std::span<std::uint8_t> out, bool previous);
  void runPortable(const RgbView& frame, std::uint8_t* out);
  void runSse2(const RgbView& frame, std::uint8_t* out);
  void fill(std::size_t cell);
  void fillPortable(std::size_t cell);

  static constexpr int kGroups = (kMaxPaletteSize + 3) / 4;

  int size_ = 0;
  bool previous_ = false;
  std::int32_t shown_[3][kMaxPaletteSize + 1] = {};    // per channel, what a terminal shows
  alignas(16) std::int16_t lanes_[kMaxPaletteSize][4] = {};  // r, g, b, 0 per entry
  // Four entries a group: r0 g0 r1 g1 r2 g2 r3 g3, and b0 0 b1 0 b2 0 b3 0.
  alignas(16) std::int16_t groupRG_[kGroups][8] = {};
  alignas(16) std::int16_t groupB_[kGroups][8] = {};
  std::vector<std::uint32_t> marks_;  // per column + 1 (padding each side): entries below 32 the band has there
  std::vector<std::int16_t> errors_;  // two rows of (width + 2) x 4 lanes, 1/16 units
  std::vector<std::uint64_t> cells_;  // per cell: keep mask, nearest entry, measured flag; 0 = not yet
  std::vector<std::uint16_t> filled_;  // the cells measured since the last clear, in
  std::size_t filledCount_ = 0;        // its first filledCount_ slots
};

}  // namespace vidlark::sixel
