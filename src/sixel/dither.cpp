#include "sixel/dither.h"

#include <algorithm>
#include <cstring>

#include "sixel/dither_internal.h"
#include "sixel/dither_tiles.h"

#ifdef VIDLARK_DITHER_SSE2
#include <cpuid.h>
#endif

namespace vidlark::sixel {

void Ditherer::fillPortable(std::size_t cell) {
  const auto [r, g, b] = centreOf(cell);
  int best = 0;
  std::int32_t bestDist = INT32_MAX;
  for (int i = 0; i < size_; ++i) {
    const std::int32_t dr = r - shown_[0][i], dg = g - shown_[1][i], db = b - shown_[2][i];
    const std::int32_t dist = dr * dr + dg * dg + db * db;
    if (dist < bestDist) {
      bestDist = dist;
      best = i;
    }
  }
  setNearest(cell, best);
}

void Ditherer::setNearest(std::size_t cell, int e) {
  nearest_[cell] = static_cast<std::uint8_t>(e + 1);  // the partner not yet searched
  filled_[filledCount_++] = static_cast<std::uint16_t>(cell);
}

// The partner of a cell's colour (its centre) whose nearest entry is e: the entry other than e
// whose segment from e passes closest to the colour (the lowest among
// equals); e itself when the colour is within kCloseEnough of e or the
// palette has one entry. Dithering between the two brings the colour out, so
// a tile of pixels all nearest to e still gets a second entry to mix with.
// The squared distances to the segments are compared as exact fractions.
// Searched when a tile first asks, as most tiles never do.
int Ditherer::partnerOf(std::size_t cell) {
  if (partners_[cell] != 0) return partners_[cell] - 1;
  const auto [r, g, b] = centreOf(cell);
  const int e = nearest_[cell] - 1;
  const std::int64_t ar = r - shown_[0][e], ag = g - shown_[1][e], ab = b - shown_[2][e];
  const std::int64_t aa = ar * ar + ag * ag + ab * ab;
  int partner = e;
  std::int64_t bestNum = 0, bestDen = 1;
  for (int i = 0; i < (aa > kCloseEnough ? size_ : 0); ++i) {
    if (i == e) continue;
    const std::int64_t br = shown_[0][i] - shown_[0][e], bg = shown_[1][i] - shown_[1][e], bb = shown_[2][i] - shown_[2][e];
    const std::int64_t len = br * br + bg * bg + bb * bb;
    const std::int64_t along = ar * br + ag * bg + ab * bb;
    std::int64_t num = aa, den = 1;      // the segment's nearest point is e
    if (along > 0 && along >= len) {
      num = aa - 2 * along + len;          // entry i
    } else if (along > 0) {
      num = aa * len - along * along;      // a point between them
      den = len;
    }
    if (partner == e || num * bestDen < bestNum * den) {
      bestNum = num;
      bestDen = den;
      partner = i;
    }
  }
  partners_[cell] = static_cast<std::uint8_t>(partner + 1);
  return partner;
}

Status Ditherer::prepare(const RgbView& frame, const Palette& palette, std::span<std::uint8_t> out, bool previous) {
  if (!frame.valid()) return fail("dither: invalid frame");
  if (palette.size <= 0 || palette.size > kMaxPaletteSize) return fail("dither: empty palette");
  if (out.size() < frame.pixels()) return fail("dither: index buffer too small");

  previous_ = previous;
  size_ = palette.size;
  for (int i = 0; i < size_; ++i) {
    const Rgb& c = palette.colors[i];
    shown_[0][i] = lanes_[i][0] = shownLevel(c.r);
    shown_[1][i] = lanes_[i][1] = shownLevel(c.g);
    shown_[2][i] = lanes_[i][2] = shownLevel(c.b);
    lanes_[i][3] = 0;
  }
  // Entries past the palette sit far outside the colour cube: never nearest,
  // never within reach of the nearest.
  for (int i = 0; i < kGroups * 4; ++i) {
    const bool real = i < size_;
    groupRG_[i / 4][(i % 4) * 2] = real ? lanes_[i][0] : kFar;
    groupRG_[i / 4][(i % 4) * 2 + 1] = real ? lanes_[i][1] : kFar;
    groupB_[i / 4][(i % 4) * 2] = real ? lanes_[i][2] : kFar;
    groupB_[i / 4][(i % 4) * 2 + 1] = 0;
    if (!real && i % 4 == 0) break;
  }
  pairs_.resize(static_cast<std::size_t>(size_) * static_cast<std::size_t>(size_));
  for (int i = 0; i < size_; ++i)
    for (int j = 0; j < size_; ++j) {
      const std::int32_t dr = shown_[0][i] - shown_[0][j], dg = shown_[1][i] - shown_[1][j],
                         db = shown_[2][i] - shown_[2][j];
      pairs_[static_cast<std::size_t>(i) * size_ + j] = dr * dr + dg * dg + db * db;
    }
  // Only the cells the last frame measured are cleared: a frame measures a
  // few thousand, and clearing the whole table would push the frame and the
  // other stages' tables out of the cache.
  if (nearest_.size() != kCells) {
    nearest_.assign(kCells, 0);
    partners_.assign(kCells, 0);
    filled_.resize(kCells);
    filledCount_ = 0;
  }
  for (std::size_t i = 0; i < filledCount_; ++i) nearest_[filled_[i]] = partners_[filled_[i]] = 0;
  filledCount_ = 0;
  // A band's marks are one of four rows by its number, cleared before the
  // band's top row starts (bandMarks).
  const std::size_t marksRow = static_cast<std::size_t>(frame.width) + kMarksBefore + 1;
  if (marks_.size() < 4 * marksRow) marks_.resize(4 * marksRow);
  // Two rows of four lanes per pixel plus one slot of padding on each side.
  const std::size_t rowLen = (static_cast<std::size_t>(frame.width) + 2) * 4;
  if (errors_.size() < 2 * rowLen) errors_.resize(2 * rowLen);
  std::int16_t* first = errors_.data() + 4;
  for (std::size_t x = 0; x < static_cast<std::size_t>(frame.width); ++x) {
    first[x * 4] = first[x * 4 + 1] = first[x * 4 + 2] = kBias;
    first[x * 4 + 3] = 0;
  }
  tilesAcross_ = (static_cast<std::size_t>(frame.width) + kTileWidth - 1) / kTileWidth;
  if (tileAt_.size() != static_cast<std::size_t>(frame.width)) {
    tileAt_.resize(static_cast<std::size_t>(frame.width));
    for (std::size_t x = 0; x < tileAt_.size(); ++x) tileAt_[x] = static_cast<std::uint32_t>(x / kTileWidth * sizeof(Tile));
  }
  const std::size_t tiles = tilesAcross_ * ((static_cast<std::size_t>(frame.height) + 5) / 6);
  if (tiles_.size() < tiles) tiles_.resize(tiles);
  return {};
}

DitherRows Ditherer::rowsOf(const RgbView& frame, std::uint8_t* out) {
  const std::size_t w = static_cast<std::size_t>(frame.width);
  return DitherRows{frame.data,
                    w,
                    frame.height,
                    out,
                    tiles_.data(),
                    tilesAcross_,
                    tileAt_.data(),
                    lanes_,
                    {errors_.data() + 4, errors_.data() + 4 + (w + 2) * 4},
                    marks_.data(),
                    w + kMarksBefore + 1,
                    previous_,
                    size_ <= 32};
}

void Ditherer::chooseTilesPortable(const RgbView& frame, const std::uint8_t* before) {
  chooseTilesWith<PlainCounting>(frame, before);
}

namespace {
// The entry a pixel of colour r, g, b (with the error it received) takes
// among its tile's: the nearest (the first lane among equals, so the lowest
// entry), or one that choose keeps.
int pickPortable(const Ditherer::Tile& t, int r, int g, int b, int left, int before, std::uint32_t near) {
  std::int32_t dist[kLanes];
  std::int32_t best = INT32_MAX;
  for (int i = 0; i < kLanes; ++i) {
    const std::int32_t dr = r - t.rg[2 * i], dg = g - t.rg[2 * i + 1], db = b - t.b[2 * i];
    dist[i] = dr * dr + dg * dg + db * db;
    best = std::min(best, (dist[i] << 8) | i);
  }
  std::uint32_t keep = 0;
  for (int i = 0; i < kLanes; ++i) keep |= dist[i] <= (best >> 8) + Ditherer::kKeep ? t.keep[1 << i] : 0;
  return choose(keep, t.entry[best & 0xff], left, before, near);
}

// One channel's error for the next pixel and the row below (in sixteenths,
// with kBias): what diffuse keeps.
struct Channel {
  int right = 0;
  int prev = kBias;  // slot x - 1 of the next row, before this pixel's share
  int here = kBias;  // slot x, before this pixel's share
};
}  // namespace

void Ditherer::runPortable(const RgbView& frame, std::uint8_t* dst) {
  const DitherRows rows = rowsOf(frame, dst);
  const std::size_t w = rows.width;
  std::int16_t* cur = rows.errors[0];
  std::int16_t* next = rows.errors[1];
  const std::uint8_t* src = frame.data;
  for (int y = 0; y < frame.height; ++y) {
    std::uint32_t* const marks = bandMarks(rows, y / 6, y % 6 == 0);
    const Tile* tiles = tileRow(rows, y);
    Channel cr, cg, cb;
    int left = kNoLeft;
    for (std::size_t x = 0; x < w; ++x, src += 3) {
      const std::int16_t* e = cur + x * 4;
      const int r = clampLevel(src[0] + ((e[0] + cr.right) >> 4));
      const int g = clampLevel(src[1] + ((e[1] + cg.right) >> 4));
      const int b = clampLevel(src[2] + ((e[2] + cb.right) >> 4));
      const int idx = pickPortable(tiles[x / kTileWidth], r, g, b, left, previous_ ? leftBit(dst[x]) : kNoLeft,
                                   nearOf(marks, x));
      mark(marks, x, markOf(idx));
      left = leftBit(idx);
      dst[x] = static_cast<std::uint8_t>(idx);
      const int doneR = diffuse<IntOps>(r - shown_[0][idx], kBias, cr.right, cr.prev, cr.here);
      const int doneG = diffuse<IntOps>(g - shown_[1][idx], kBias, cg.right, cg.prev, cg.here);
      const int doneB = diffuse<IntOps>(b - shown_[2][idx], kBias, cb.right, cb.prev, cb.here);
      std::int16_t* o = next + (x - 1) * 4;  // slot x - 1 is now complete
      o[0] = static_cast<std::int16_t>(doneR);
      o[1] = static_cast<std::int16_t>(doneG);
      o[2] = static_cast<std::int16_t>(doneB);
      o[3] = 0;
    }
    // Slot w - 1 gets nothing more; the last pixel's 1/16 below right falls off.
    std::int16_t* o = next + (w - 1) * 4;
    o[0] = static_cast<std::int16_t>(cr.prev);
    o[1] = static_cast<std::int16_t>(cg.prev);
    o[2] = static_cast<std::int16_t>(cb.prev);
    o[3] = 0;
    dst += w;
    std::swap(cur, next);
  }
}

bool Ditherer::vectorPath() { return runs(Path::sse2); }

bool Ditherer::runs(Path path) {
  switch (path) {
    case Path::portable:
      return true;
    case Path::sse2: {
#if defined(__SSE2__)
      return true;
#elif defined(VIDLARK_DITHER_SSE2)
      static const bool sse2 = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid(1, &a, &b, &c, &d) != 0 && (d & bit_SSE2) != 0;
      }();
      return sse2;
#else
      return false;
#endif
    }
    case Path::avx2: {
#ifdef VIDLARK_DITHER_AVX2
      static const bool avx2 = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
        // The system saves the SSE and AVX registers on a switch (XCR0 bits 1 and 2).
        unsigned lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        if ((lo & 6) != 6) return false;
        if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
        return (b & bit_AVX2) != 0 && (b & bit_BMI) != 0 && (b & bit_BMI2) != 0;
      }();
      return avx2;
#else
      return false;
#endif
    }
  }
  return false;
}

Status Ditherer::map(const RgbView& frame, const Palette& palette, std::span<std::uint8_t> out, bool previous) {
  const Path path = runs(Path::avx2) ? Path::avx2 : runs(Path::sse2) ? Path::sse2 : Path::portable;
  return mapOn(path, frame, palette, out, previous);
}

Status Ditherer::mapOn(Path path, const RgbView& frame, const Palette& palette, std::span<std::uint8_t> out,
                       bool previous) {
  if (!runs(path)) return fail("dither: this processor cannot take that path");
  if (auto st = prepare(frame, palette, out, previous); !st) return st;
  if (palette.size == 1) {  // every pixel takes the one entry
    std::memset(out.data(), 0, frame.pixels());
    return {};
  }
  const std::uint8_t* before = previous ? out.data() : nullptr;
#ifdef VIDLARK_DITHER_AVX2
  if (path == Path::avx2) {
    chooseTilesAvx2(frame, before);
    runAvx2(frame, out.data());
    return {};
  }
#endif
#ifdef VIDLARK_DITHER_SSE2
  if (path == Path::sse2) {
    chooseTilesSse2(frame, before);
    runSse2(frame, out.data());
    return {};
  }
#endif
  chooseTilesPortable(frame, before);
  runPortable(frame, out.data());
  return {};
}

Status Ditherer::mapPortable(const RgbView& frame, const Palette& palette, std::span<std::uint8_t> out,
                             bool previous) {
  return mapOn(Path::portable, frame, palette, out, previous);
}

}  // namespace vidlark::sixel
