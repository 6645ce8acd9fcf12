// Median-cut colour quantisation of one frame to a small palette.
//
// The frame is first counted into a histogram of 5 bits per channel (32768
// cells, each keeping its pixel count and exact colour sums), and the boxes are
// cut over the cells, not over the pixels. A box is cut along the axis and at
// the place where the summed squared error of the two halves is least, and the
// box cut next is always the one whose pixels are furthest, in summed squared
// error, from their mean. Colours that share a cell are never told apart.
#pragma once

#include <cstdint>
#include <vector>

#include "sixel/image.h"
#include "sixel/palette.h"

namespace vidlark::sixel {

class Quantiser {
 public:
  /// A palette of at most maxColors entries (clamped to 1..255), fewer when the
  /// frame fills fewer histogram cells. Each entry is the mean colour of its
  /// box moved to the nearest whole percent (levelForPercent), and entries are
  /// ordered by pixel count, most first. An invalid frame gives an empty
  /// palette. The result lives in this object until the next build.
  const Palette& build(const RgbView& frame, int maxColors);

  const Palette& palette() const { return palette_; }

  /// How far the last frame built from lies from palette as a terminal shows
  /// it: the summed squared RGB distance of each counted histogram cell's mean
  /// colour to its nearest entry, weighted by the cell's pixels. 0 for an
  /// empty palette or before any build.
  double cost(const Palette& palette) const;

  /// At most this many pixels are counted: every s-th pixel of every s-th row,
  /// with s the smallest step that stays within it (3 for 440 x 320). Against
  /// every second pixel of every second row this changed the benchmark frames'
  /// blurred PSNR by less than 0.1 dB and their size by at most 6%, and
  /// halved the counting time.
  static constexpr std::size_t kMaxSamples = std::size_t{1} << 14;

 private:
  struct Cell {
    std::uint32_t n, r, g, b;
  };
  struct Entry {
    float n;
    float sum[3];
    float sq[3];  // sum * sum / n per channel: the cell's weight times its mean squared
    std::uint8_t level[3];
  };
  struct Box {
    int begin, end;  // entries_[begin, end)
    double n;
    double sum[3];
    double sq[3];
    double error;  // summed squared error of the box's cells around its mean
  };

  void count(const RgbView& frame);
  void gather();
  bool cut(Box& box, Box& upper);
  static void finish(Box& box);

  std::vector<Cell> cells_;                // all zero between builds
  std::vector<std::uint32_t> touched_;     // the cells counted this frame, in
  std::size_t touchedCount_ = 0;           // its first touchedCount_ slots
  std::vector<Entry> entries_;
  std::vector<Box> boxes_;
  Palette palette_;
};

}  // namespace vidlark::sixel
