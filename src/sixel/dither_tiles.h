// The tile stage: each tile's entries chosen from the entries its pixels are
// nearest to (see dither.h). Written once over a Counting, which counts a
// tile's nearest entries and their partners: PlainCounting here, the SSE2
// one in dither_sse2.h. Internal linkage throughout, as dither_internal.h
// says; Ditherer::chooseTilesWith is instantiated only with Countings of
// internal linkage, which gives it internal linkage too.
#pragma once

#include <algorithm>
#include <cstdint>

#include "sixel/dither_internal.h"

namespace vidlark::sixel {
namespace {

// One tile's pixels: columns x0 to x1 - 1 of rows y0 to y1 - 1.
struct TileArea {
  int y0, y1;
  std::size_t x0, x1;
  std::size_t pixels() const { return (x1 - x0) * static_cast<std::size_t>(y1 - y0); }
};

// A tile's nearest entries, ascending, and how many pixels each.
struct TileCounts {
  int kinds = 0;
  std::uint8_t used[kTilePixels] = {};
  std::int32_t count[kTilePixels + 3] = {};  // room for whole groups of four
};

// A Counting counts a tile's entries:
//   nearest(frame, area, nearestOf, measure, counts): each pixel's cell's
//     nearest entry + 1 from nearestOf, measure(cell) where that is 0 (which
//     sets it), into counts;
//   partners(frame, area, partnersOf, partnerOf, chosen, k): adds to the k
//     entries chosen, up to kTileEntries, the partners most pixels have (the
//     lowest among equals) but those chosen, and returns how many there are
//     now; partnersOf holds a cell's partner + 1 or 0, partnerOf(cell)
//     searches it;
//   furthest(count, reach, kinds): the first j of the greatest
//     count[j] * reach[j], j below kinds;
//   storeKeep(tile, b0, b1, b2, b3): the tile's keep table from its lanes'
//     bits;
// and kVector: whether measure may take the SSE2 way.
class PlainCounting {
 public:
  static constexpr bool kVector = false;
  PlainCounting(const RgbView& /*frame*/, int size) : size_(size) {}

  template <typename Measure>
  void nearest(const RgbView& frame, const TileArea& a, const std::uint8_t* nearestOf, Measure&& measure,
               TileCounts& counts) {
    const std::size_t w = static_cast<std::size_t>(frame.width);
    for (int y = a.y0; y < a.y1; ++y) {
      const std::uint8_t* p = frame.data + (static_cast<std::size_t>(y) * w + a.x0) * 3;
      for (std::size_t x = a.x0; x < a.x1; ++x, p += 3) {
        const std::size_t cell = cellOf(p[0], p[1], p[2]);
        if (nearestOf[cell] == 0) [[unlikely]]
          measure(cell);
        ++tally_[x & 1][nearestOf[cell] - 1];
      }
    }
    counts.kinds = 0;
    for (int e = 0; e < size_; ++e) {
      const std::uint32_t both = tally_[0][e] + tally_[1][e];
      if (both != 0) {
        counts.used[counts.kinds] = static_cast<std::uint8_t>(e);
        counts.count[counts.kinds++] = static_cast<std::int32_t>(both);
        tally_[0][e] = tally_[1][e] = 0;
      }
    }
  }

  template <typename Partner>
  int partners(const RgbView& frame, const TileArea& a, const std::uint8_t* /*partnersOf*/, Partner&& partnerOf,
               std::uint8_t* chosen, int k) {
    const std::size_t w = static_cast<std::size_t>(frame.width);
    std::uint32_t* mates = tally_[0];
    for (int y = a.y0; y < a.y1; ++y) {
      const std::uint8_t* p = frame.data + (static_cast<std::size_t>(y) * w + a.x0) * 3;
      for (std::size_t x = a.x0; x < a.x1; ++x, p += 3) ++mates[partnerOf(cellOf(p[0], p[1], p[2]))];
    }
    for (int i = 0; i < k; ++i) mates[chosen[i]] = 0;
    for (; k < Ditherer::kTileEntries; ++k) {
      int best = 0;
      for (int e = 1; e < size_; ++e)
        if (mates[e] > mates[best]) best = e;
      if (mates[best] == 0) break;
      chosen[k] = static_cast<std::uint8_t>(best);
      mates[best] = 0;
    }
    std::fill(mates, mates + size_, 0);
    return k;
  }

  // A tile's keep table from its lanes' bits: keep[m] holds those of the lanes in m.
  static void storeKeep(Ditherer::Tile& tile, std::uint32_t b0, std::uint32_t b1, std::uint32_t b2,
                        std::uint32_t b3) {
    const std::uint32_t low[4] = {0, b0, b1, b0 | b1};
    for (int m = 0; m < 4; ++m) {
      tile.keep[m] = low[m];
      tile.keep[4 + m] = low[m] | b2;
      tile.keep[8 + m] = low[m] | b3;
      tile.keep[12 + m] = low[m] | b2 | b3;
    }
  }

  static int furthest(const std::int32_t* count, const std::int32_t* reach, int kinds) {
    int best = 0;
    std::int32_t bestWeight = -1;
    for (int j = 0; j < kinds; ++j) {
      const std::int32_t weight = count[j] * reach[j];
      best = weight > bestWeight ? j : best;
      bestWeight = std::max(weight, bestWeight);
    }
    return best;
  }

 private:
  int size_;
  // Per entry while a tile counts: the pixels nearest to it (then, in the
  // first, those it is the partner of). Even and odd columns count apart, so
  // that neighbours nearest to one entry do not wait for each other's count.
  // Zero between tiles.
  std::uint32_t tally_[2][kMaxPaletteSize + 1] = {};
};

// The frame before's distinct entries in the tile, into kept, and how many:
// kTileEntries + 1 where there are more or one is past the palette.
inline int keptOf(const std::uint8_t* before, std::size_t w, const TileArea& a, int size, std::uint8_t* kept) {
  int kinds = 0;
  for (int y = a.y0; y < a.y1 && kinds <= Ditherer::kTileEntries; ++y)
    for (std::size_t x = a.x0; x < a.x1 && kinds <= Ditherer::kTileEntries; ++x) {
      const std::uint8_t e = before[static_cast<std::size_t>(y) * w + x];
      if (std::find(kept, kept + kinds, e) == kept + kinds) {
        if (kinds < Ditherer::kTileEntries && e < size)
          kept[kinds++] = e;
        else
          kinds = Ditherer::kTileEntries + 1;
      }
    }
  return kinds;
}

// The entry most pixels are nearest to, then each time the one whose pixels
// lie furthest from the entries chosen so far, in summed squared distance
// (count times distance to the nearest chosen); among equals the lowest.
// Measured against choosing each next entry for the least summed distance of
// all the tile's pixels, this gives higher blurred PSNR (coffee +0.3 dB,
// hubble +0.9) for as many bytes, at a fraction of the cost. used is
// ascending, so the first of the greatest weights is the lowest entry. The
// first is the most common: every reach starts out the same. pairs is the
// n x n table of squared distances between entries; reach has room for
// kTilePixels + 3 values.
template <typename Counting>
inline int chooseFurthest(const TileCounts& c, const std::int32_t* pairs, std::size_t n, std::int32_t* reach,
                          std::uint8_t* chosen) {
  int k = 0;
  int best = 0;
  for (int j = 1; j < c.kinds; ++j) best = c.count[j] > c.count[best] ? j : best;
  for (;;) {
    chosen[k++] = c.used[best];
    if (k == Ditherer::kTileEntries) break;
    const std::int32_t* row = pairs + c.used[best] * n;
    if (k == 1)
      for (int i = 0; i < c.kinds; ++i) reach[i] = row[c.used[i]];
    else
      for (int i = 0; i < c.kinds; ++i) reach[i] = std::min(reach[i], row[c.used[i]]);
    best = Counting::furthest(c.count, reach, c.kinds);
  }
  return k;
}

// A tile of a frame that follows another keeps the frame before's entries
// while they serve its pixels almost as well, so that its pixels can keep
// theirs. Returns how many entries chosen now holds.
inline int keepBefore(const TileCounts& c, const std::int32_t* pairs, std::size_t n, const std::uint8_t* kept,
                      int keptKinds, std::size_t pixels, std::uint8_t* chosen, int k) {
  auto cost = [&](const std::uint8_t* set, int size) {
    std::int64_t sum = 0;
    for (int i = 0; i < c.kinds; ++i) {
      std::int32_t d = kFarther;
      for (int j = 0; j < size; ++j) d = std::min(d, pairs[c.used[i] * n + set[j]]);
      sum += static_cast<std::int64_t>(c.count[i]) * d;
    }
    return sum;
  };
  if (cost(kept, keptKinds) * 4 > cost(chosen, k) * 5 + static_cast<std::int64_t>(pixels) * kSlack) return k;
  std::copy(kept, kept + keptKinds, chosen);
  return keptKinds;
}

// The tile's lanes from its k entries. Ascending, so that the first lane
// among equals is the lowest entry: the lanes past k hold 255, which no entry
// is, and a sorting network of selects puts them last.
template <typename Counting>
inline void writeTile(Ditherer::Tile& tile, std::uint8_t* chosen, int k,
                      const std::int32_t (*shown)[kMaxPaletteSize + 1]) {
  static_assert(Ditherer::kTileEntries == 4 && kMaxPaletteSize < 256);
  int lane[4];
  for (int i = 0; i < 4; ++i) lane[i] = i < k ? chosen[i] : 255;
  auto order = [&](int a, int b) {
    const int low = std::min(lane[a], lane[b]);
    lane[b] = std::max(lane[a], lane[b]);
    lane[a] = low;
  };
  order(0, 1);
  order(2, 3);
  order(0, 2);
  order(1, 3);
  order(1, 2);
  for (int i = 0; i < 4; ++i) chosen[i] = static_cast<std::uint8_t>(lane[i]);
  for (int i = 0; i < kLanes; ++i) {
    const bool real = i < k;
    const int e = real ? chosen[i] : chosen[0];
    tile.rg[2 * i] = real ? static_cast<std::int16_t>(shown[0][e]) : kFar;
    tile.rg[2 * i + 1] = real ? static_cast<std::int16_t>(shown[1][e]) : kFar;
    tile.b[2 * i] = real ? static_cast<std::int16_t>(shown[2][e]) : kFar;
    tile.b[2 * i + 1] = 0;
    tile.be[2 * i] = tile.b[2 * i];
    tile.be[2 * i + 1] = static_cast<std::int16_t>(e);
    tile.entry[i] = static_cast<std::uint8_t>(e);
  }
  // keep[m]: the bits of the lanes in m.
  auto bitOf = [&](int i) { return i < k ? markOf(chosen[i]) : 0; };
  static_assert(kLanes == 4);
  Counting::storeKeep(tile, bitOf(0), bitOf(1), bitOf(2), bitOf(3));
}

}  // namespace

template <typename Counting>
void Ditherer::chooseTilesWith(const RgbView& frame, const std::uint8_t* before) {
  const std::size_t w = static_cast<std::size_t>(frame.width);
  const std::size_t n = static_cast<std::size_t>(size_);
  Counting counting(frame, size_);
  TileCounts counts;
  std::int32_t reach[kTilePixels + 3] = {};  // distance from each entry counted to the nearest chosen
  auto measure = [this](std::size_t cell) {
    if constexpr (Counting::kVector)
      fill(cell);
    else
      fillPortable(cell);
  };
  auto partner = [this](std::size_t cell) { return partnerOf(cell); };
  Tile* tile = tiles_.data();
  for (int y0 = 0; y0 < frame.height; y0 += 6) {
    for (std::size_t x0 = 0; x0 < w; x0 += kTileWidth, ++tile) {
      const TileArea area{y0, std::min(frame.height, y0 + 6), x0, std::min(w, x0 + kTileWidth)};
      counting.nearest(frame, area, nearest_.data(), measure, counts);
      std::uint8_t kept[kTileEntries];
      const int keptKinds = before != nullptr ? keptOf(before, w, area, size_, kept) : 0;
      std::uint8_t chosen[kTileEntries];
      int k = 0;
      if (counts.kinds <= kTileEntries) {
        // Every entry a pixel is nearest to, then the partners most pixels have.
        for (; k < counts.kinds; ++k) chosen[k] = counts.used[k];
        if (k < kTileEntries) k = counting.partners(frame, area, partners_.data(), partner, chosen, k);
      } else {
        k = chooseFurthest<Counting>(counts, pairs_.data(), n, reach, chosen);
      }
      if (keptKinds > 0 && keptKinds <= kTileEntries)
        k = keepBefore(counts, pairs_.data(), n, kept, keptKinds, area.pixels(), chosen, k);
      writeTile<Counting>(*tile, chosen, k, shown_);
    }
  }
}

}  // namespace vidlark::sixel
