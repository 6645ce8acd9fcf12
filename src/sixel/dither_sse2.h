// The SSE2 path's pieces: one pixel's pick and step on one register, the
// rows run one at a time around a group's vector loop, and the tile stage's
// SSE2 counting. Included by dither_sse2.cpp and by dither_avx2.cpp, whose
// first and last steps of a group and whose tile stage are these, built for
// AVX2 there. Only for files compiled with SSE2 (internal linkage, as
// dither_internal.h says).
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "sixel/dither_internal.h"
#include "sixel/dither_tiles.h"

#ifndef __SSE2__
#error "dither_sse2.h needs a file compiled with SSE2"
#endif

namespace vidlark::sixel {
namespace {

// The lanes of diffuse: 16-bit lanes of an SSE2 register.
struct Sse2Ops {
  static __m128i add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
  static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
  template <int N>
  static __m128i shl(__m128i a) {
    return _mm_slli_epi16(a, N);
  }
  template <int N>
  static __m128i sar(__m128i a) {
    return _mm_srai_epi16(a, N);
  }
};

// Lane by lane, the lesser of a and b.
inline __m128i lowerOf(__m128i a, __m128i b) {
  const __m128i less = _mm_cmplt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(less, a), _mm_andnot_si128(less, b));
}

// The entry a pixel takes among its tile's, on the pixel's colour as 16-bit
// lanes: rg holds r, g in each 32-bit lane, b holds b, 0. The nearest is the
// first lane among equals, so the lowest entry, unless choose keeps another.
inline int pickSse2(const Ditherer::Tile& t, __m128i rg, __m128i b, int left, int before, std::uint32_t near) {
  const __m128i drg = _mm_sub_epi16(rg, _mm_load_si128(reinterpret_cast<const __m128i*>(t.rg)));
  const __m128i db = _mm_sub_epi16(b, _mm_load_si128(reinterpret_cast<const __m128i*>(t.b)));
  const __m128i dist = _mm_add_epi32(_mm_madd_epi16(drg, drg), _mm_madd_epi16(db, db));
  // Keys 4 * distance + lane stay below 2^24 (3 * 1000^2 * 4 + 3 at most), so
  // floats hold them exactly and minps finds the least in fewer steps than
  // 32-bit compares, which SSE2 lacks a min for.
  const __m128i key = _mm_or_si128(_mm_slli_epi32(dist, 2), _mm_setr_epi32(0, 1, 2, 3));
  __m128 f = _mm_cvtepi32_ps(key);
  f = _mm_min_ps(f, _mm_shuffle_ps(f, f, _MM_SHUFFLE(1, 0, 3, 2)));
  f = _mm_min_ps(f, _mm_shuffle_ps(f, f, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m128i best = _mm_cvttps_epi32(f);  // the least key in every lane
  // distance <= least distance + kKeep, as key < 4 * (least distance + kKeep + 1).
  const __m128i limit =
      _mm_add_epi32(_mm_andnot_si128(_mm_set1_epi32(3), best), _mm_set1_epi32(4 * (Ditherer::kKeep + 1)));
  const int within = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(key, limit)));
  const int lane = _mm_cvtsi128_si32(best) & 3;
  return choose(t.keep[within], t.entry[lane], left, before, near);
}

// One row's state while it is mapped one pixel at a time, on one SSE2
// register a pixel: lanes r, g, b and a lane 3 that nothing reads.
struct Row {
  const std::uint8_t* src;
  const std::int16_t* in;
  std::int16_t* out;
  std::uint8_t* dst;
  __m128i right, prev, here;
  const Ditherer::Tile* tiles;  // the band's
  std::uint32_t* marks;         // the band's
  int left;

  // Row y, reading the error from above in `in` and writing the row below's
  // into out.
  void begin(const DitherRows& rows, int y, const std::int16_t* i, std::int16_t* o) {
    tiles = tileRow(rows, y);
    marks = bandMarks(rows, y / 6, false);
    src = rows.src + static_cast<std::size_t>(y) * rows.width * 3;
    in = i;
    out = o;
    dst = rows.dst + static_cast<std::size_t>(y) * rows.width;
    right = _mm_setzero_si128();
    prev = here = _mm_setr_epi16(kBias, kBias, kBias, 0, 0, 0, 0, 0);
    left = kNoLeft;
  }
};

// What every row's steps share: with Previous the frame before's indices are
// in the rows' dst; with Small the palette has at most 32 entries, so every
// entry has a bit in the marks.
template <bool Previous, bool Small>
struct Steps {
  const std::uint8_t* end;  // the frame's
  const std::int16_t (*lanes)[4];
  const std::uint32_t* tileAt;  // per column: the byte offset of its tile in a band's row of tiles
  std::size_t width;

  explicit Steps(const DitherRows& rows)
      : end(rows.src + rows.width * static_cast<std::size_t>(rows.height) * 3),
        lanes(rows.lanes),
        tileAt(rows.tileAt),
        width(rows.width) {}

  static int leftOf(int idx) { return Small ? idx : leftBit(idx); }
  static std::uint32_t bitOf(int idx) { return Small ? std::uint32_t{1} << idx : markOf(idx); }
  static int beforeOf(const std::uint8_t* dst, std::size_t x) { return Previous ? leftBit(dst[x]) : kNoLeft; }
  __attribute__((always_inline)) const Ditherer::Tile& tileOf(const Ditherer::Tile* band, std::size_t x) const {
    return *reinterpret_cast<const Ditherer::Tile*>(reinterpret_cast<const char*>(band) + tileAt[x]);
  }
  // Notes the entry a row's pixel x takes.
  __attribute__((always_inline)) static void take(Row& row, std::size_t x, int idx) {
    mark(row.marks, x, bitOf(idx));
    row.left = leftOf(idx);
    row.dst[x] = static_cast<std::uint8_t>(idx);
  }

  // Pixel x of one row.
  __attribute__((always_inline)) void step(Row& row, std::size_t x) const {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_setr_epi16(kBias, kBias, kBias, 0, 0, 0, 0, 0);
    const std::uint8_t* p = row.src + x * 3;
    std::uint32_t word;
    if (p + 4 <= end) [[likely]] {
      std::memcpy(&word, p, 4);  // the fourth byte belongs to the next pixel
      word &= 0xffffffu;
    } else {
      word = p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
    }
    const __m128i px = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(word)), zero);
    const __m128i in = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.in + x * 4));
    __m128i v = _mm_add_epi16(px, _mm_srai_epi16(_mm_add_epi16(in, row.right), 4));
    v = _mm_min_epi16(_mm_max_epi16(v, zero), _mm_set1_epi16(255));
    const int idx = pickSse2(tileOf(row.tiles, x), _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 0, 0, 0)),
                             _mm_and_si128(_mm_shuffle_epi32(v, _MM_SHUFFLE(1, 1, 1, 1)), _mm_set1_epi32(0xffff)),
                             row.left, beforeOf(row.dst, x), nearOf(row.marks, x));
    take(row, x, idx);
    const __m128i err = _mm_sub_epi16(v, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lanes[idx])));
    const __m128i done = diffuse<Sse2Ops>(err, bias, row.right, row.prev, row.here);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row.out + (x - 1) * 4), done);
  }
  // After the row's last pixel: slot width - 1 gets nothing more.
  __attribute__((always_inline)) void finish(Row& row) const {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row.out + (width - 1) * 4), row.prev);
  }
};

// A group of rows' first steps, one row at a time: the bands whose top row
// is among them cleared, row k begun at y + k (even rows read the first
// error buffer and write the second, odd rows the other way round; every
// slot is read before the row two below rewrites it), and every row run up
// to where the last one starts. Returns that step, 2 (Rows - 1).
template <typename S, int Rows>
__attribute__((always_inline)) inline std::size_t startRows(const DitherRows& rows, int y, const S& steps,
                                                            Row (&r)[Rows]) {
  for (int t = y; t < y + Rows; ++t)
    if (t % 6 == 0) bandMarks(rows, t / 6, true);
  for (int k = 0; k < Rows; ++k) r[k].begin(rows, y + k, rows.errors[k & 1], rows.errors[(k + 1) & 1]);
  constexpr std::size_t span = 2 * (Rows - 1);
  for (std::size_t x = 0; x < span; ++x)
    for (int k = 0; k < Rows; ++k)
      if (x >= 2 * static_cast<std::size_t>(k)) steps.step(r[k], x - 2 * k);
  return span;
}

// A group of rows' last steps from step x on, one row at a time, and each
// row's last slot as soon as the row is done: the row below reads it two
// steps later.
template <typename S, int Rows>
__attribute__((always_inline)) inline void finishRows(std::size_t x, const S& steps, Row (&r)[Rows]) {
  const std::size_t w = steps.width;
  steps.finish(r[0]);
  for (; x < w + 2 * (Rows - 1); ++x)
    for (int k = 1; k < Rows; ++k) {
      const std::size_t col = x - 2 * k;
      if (col < w) {
        steps.step(r[k], col);
        if (col == w - 1) steps.finish(r[k]);
      }
    }
}

// A tile's bytes, padded to whole SSE2 registers.
constexpr int kBytes = (kTilePixels + 15) / 16 * 16;

// How many of the kBytes bytes at p equal v: each compare subtracts -1 from a
// byte's count (at most kBytes / 16 a byte), and psadbw adds the bytes up.
inline std::int32_t countOf(const std::uint8_t* p, int v) {
  const __m128i value = _mm_set1_epi8(static_cast<char>(v));
  __m128i sum = _mm_setzero_si128();
  for (int i = 0; i < kBytes; i += 16)
    sum = _mm_sub_epi8(sum, _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(p + i)), value));
  sum = _mm_sad_epu8(sum, _mm_setzero_si128());
  return _mm_cvtsi128_si32(sum) + _mm_extract_epi16(sum, 4);
}

// Per nearest entry + 1 (up to 64), the entry's bit: a load, where a shift by
// a variable count takes several instructions without BMI2.
constexpr auto kEntryBit = [] {
  std::array<std::uint64_t, 256> bits{};
  for (int v = 1; v <= 64; ++v) bits[v] = std::uint64_t{1} << (v - 1);
  return bits;
}();

// The distinct values other than zero among the kBytes bytes at p, which it
// sets to zero, into value in ascending order, and into howMany how many
// bytes held each; returns how many there were. A tile's partners are few,
// so finding each at a time beats noting each pixel's.
inline int distinctOf(std::uint8_t* p, std::uint8_t* value, std::int32_t* howMany) {
  int n = 0;
  for (int block = 0; block < kBytes;) {
    const int nonzero =
        0xffff ^ _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(p + block)),
                                                  _mm_setzero_si128()));
    if (nonzero == 0) {
      block += 16;
      continue;
    }
    const int v = p[block + std::countr_zero(static_cast<unsigned>(nonzero))];
    howMany[n] = countOf(p, v);
    value[n++] = static_cast<std::uint8_t>(v);
    const __m128i same = _mm_set1_epi8(static_cast<char>(v));
    for (int i = block; i < kBytes; i += 16) {
      const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(p + i));
      _mm_store_si128(reinterpret_cast<__m128i*>(p + i), _mm_andnot_si128(_mm_cmpeq_epi8(x, same), x));
    }
  }
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && value[j - 1] > value[j]; --j) {
      std::swap(value[j - 1], value[j]);
      std::swap(howMany[j - 1], howMany[j]);
    }
  return n;
}

// The bits of the bytes among the first counted of the 16 at p that are zero.
inline int zerosOf(const std::uint8_t* p, int counted) {
  const int valid = counted >= 16 ? 0xffff : (1 << counted) - 1;
  return valid &
         _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128()));
}

// The tile stage's Counting (see dither_tiles.h) for SSE2. With at most 64
// entries, a tile notes each pixel's nearest entry + 1 and partner + 1 in rows
// of bytes and which nearest entries occur in a word, and counts each one
// that occurs with byte compares: a count in memory that neighbours add to in
// turn waits for each store. Larger palettes count the plain way.
class Sse2Counting {
 public:
  static constexpr bool kVector = true;
  Sse2Counting(const RgbView& frame, int size)
      : plain_(frame, size), few_(size <= 64), last_(frame.data + frame.pixels() * 3) {}

  template <typename Measure>
  void nearest(const RgbView& frame, const TileArea& a, const std::uint8_t* nearestOf, Measure&& measure,
               TileCounts& counts) {
    if (!few_) return plain_.nearest(frame, a, nearestOf, measure, counts);
    cellsOf(frame, a);
    // Per pixel its cell's nearest entry + 1: zero past the tile's pixels,
    // and for a cell not yet measured, which a second pass measures
    // (kEntryBit[0] is zero).
    for (int i = 0; i < kBytes; i += 16) _mm_store_si128(reinterpret_cast<__m128i*>(nearest_ + i), _mm_setzero_si128());
    std::uint64_t nearestSet = 0;
#pragma GCC unroll 4
    for (int i = 0; i < counted_; ++i) {
      const unsigned c = nearestOf[cellAt_[i]];
      nearest_[i] = static_cast<std::uint8_t>(c);
      nearestSet |= kEntryBit[c];
    }
    for (int i = 0; i < counted_; i += 16)
      for (int unmeasured = zerosOf(nearest_ + i, counted_ - i); unmeasured != 0; unmeasured &= unmeasured - 1) {
        const int j = i + std::countr_zero(static_cast<unsigned>(unmeasured));
        const std::size_t cell = cellAt_[j];
        if (nearestOf[cell] == 0) measure(cell);  // the same cell may occur twice
        const unsigned c = nearestOf[cell];
        nearest_[j] = static_cast<std::uint8_t>(c);
        nearestSet |= kEntryBit[c];
      }
    counts.kinds = 0;
    for (; nearestSet != 0; nearestSet &= nearestSet - 1) {
      const int e = std::countr_zero(nearestSet);
      counts.used[counts.kinds] = static_cast<std::uint8_t>(e);
      counts.count[counts.kinds++] = countOf(nearest_, e + 1);
    }
  }

  template <typename Partner>
  int partners(const RgbView& frame, const TileArea& a, const std::uint8_t* partnersOf, Partner&& partnerOf,
               std::uint8_t* chosen, int k) {
    if (!few_) return plain_.partners(frame, a, partnersOf, partnerOf, chosen, k);
    // Each pixel's partner + 1, zero past the tile's pixels; those not
    // searched yet (zero among the tile's pixels) searched now.
    for (int i = 0; i < kBytes; i += 16) _mm_store_si128(reinterpret_cast<__m128i*>(partner_ + i), _mm_setzero_si128());
    for (int i = 0; i < counted_; ++i) partner_[i] = partnersOf[cellAt_[i]];
    for (int i = 0; i < counted_; i += 16)
      for (int unknown = zerosOf(partner_ + i, counted_ - i); unknown != 0; unknown &= unknown - 1) {
        const int j = i + std::countr_zero(static_cast<unsigned>(unknown));
        partner_[j] = static_cast<std::uint8_t>(partnerOf(cellAt_[j]) + 1);
      }
    // The partners in ascending order, but the entries chosen, and how many
    // pixels have each.
    std::uint8_t mate[kTilePixels];
    std::int32_t mates[kTilePixels];
    int candidates = 0;
    for (int j = 0, n = distinctOf(partner_, mate, mates); j < n; ++j) {
      const int e = mate[j] - 1;
      if (std::find(chosen, chosen + k, e) != chosen + k) continue;
      mate[candidates] = static_cast<std::uint8_t>(e);
      mates[candidates++] = mates[j];
    }
    for (; k < Ditherer::kTileEntries; ++k) {
      int best = -1;
      std::int32_t most = 0;
      for (int j = 0; j < candidates; ++j) {
        best = mates[j] > most ? j : best;
        most = std::max(most, mates[j]);
      }
      if (best < 0) break;
      chosen[k] = mate[best];
      mates[best] = 0;
    }
    return k;
  }

  static void storeKeep(Ditherer::Tile& tile, std::uint32_t b0, std::uint32_t b1, std::uint32_t b2,
                        std::uint32_t b3) {
    const __m128i low = _mm_setr_epi32(0, static_cast<int>(b0), static_cast<int>(b1), static_cast<int>(b0 | b1));
    const __m128i high = _mm_or_si128(low, _mm_set1_epi32(static_cast<int>(b2)));
    const __m128i top = _mm_set1_epi32(static_cast<int>(b3));
    _mm_store_si128(reinterpret_cast<__m128i*>(tile.keep), low);
    _mm_store_si128(reinterpret_cast<__m128i*>(tile.keep + 4), high);
    _mm_store_si128(reinterpret_cast<__m128i*>(tile.keep + 8), _mm_or_si128(low, top));
    _mm_store_si128(reinterpret_cast<__m128i*>(tile.keep + 12), _mm_or_si128(high, top));
  }

  // A count is at most kTilePixels and a reach a distance between two entries
  // (at most 3 * 255^2), so the products stay below 2^24, exact in a float;
  // both arrays hold at least kinds rounded up to four values.
  static int furthest(const std::int32_t* count, const std::int32_t* reach, int kinds) {
    static_assert(kTilePixels * 3 * 255 * 255 < (1 << 24));
    alignas(16) float weight[kTilePixels + 3];
    __m128 most = _mm_setzero_ps();
    for (int j = 0; j < kinds; j += 4) {
      const __m128i live = _mm_cmplt_epi32(_mm_setr_epi32(j, j + 1, j + 2, j + 3), _mm_set1_epi32(kinds));
      const __m128 c =
          _mm_cvtepi32_ps(_mm_and_si128(live, _mm_loadu_si128(reinterpret_cast<const __m128i*>(count + j))));
      const __m128 r = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(reach + j)));
      const __m128 wt = _mm_mul_ps(c, r);
      _mm_store_ps(weight + j, wt);
      most = _mm_max_ps(most, wt);
    }
    most = _mm_max_ps(most, _mm_shuffle_ps(most, most, _MM_SHUFFLE(1, 0, 3, 2)));
    most = _mm_max_ps(most, _mm_shuffle_ps(most, most, _MM_SHUFFLE(2, 3, 0, 1)));
    for (int j = 0;; j += 4)
      if (const int m = _mm_movemask_ps(_mm_cmpeq_ps(_mm_load_ps(weight + j), most)); m != 0)
        return j + std::countr_zero(static_cast<unsigned>(m));
  }

 private:
  // The tile's pixels' cells, row by row, into cellAt_, and their number.
  void cellsOf(const RgbView& frame, const TileArea& a) {
    const std::size_t w = static_cast<std::size_t>(frame.width);
    counted_ = 0;
    for (int y = a.y0; y < a.y1; ++y) {
      const std::uint8_t* p = frame.data + (static_cast<std::size_t>(y) * w + a.x0) * 3;
      std::size_t x = a.x0;
      // Four pixels' cells at once while 16 bytes can be read.
      for (; x + 4 <= a.x1 && p + 16 <= last_; x += 4, p += 12, counted_ += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Pixel k's bytes at the bottom of 32-bit lane k.
        const __m128i words = _mm_unpacklo_epi64(_mm_unpacklo_epi32(v, _mm_srli_si128(v, 3)),
                                                 _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9)));
        const __m128i cells =
            _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(words, _mm_set1_epi32(0xf8)), 7),
                                      _mm_and_si128(_mm_srli_epi32(words, 6), _mm_set1_epi32(0x3e0))),
                         _mm_and_si128(_mm_srli_epi32(words, 19), _mm_set1_epi32(0x1f)));
        // Cells have 15 bits, so the signed pack keeps them.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cellAt_ + counted_), _mm_packs_epi32(cells, cells));
      }
      for (; x < a.x1; ++x, p += 3) {
        // The fourth byte of the word is the next pixel's, which the
        // frame's last pixel has not.
        std::uint32_t word;
        if (p + 4 <= last_) [[likely]]
          std::memcpy(&word, p, 4);
        else
          word = p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
        cellAt_[counted_++] = static_cast<std::uint16_t>(cellOfWord(word));
      }
    }
  }

  PlainCounting plain_;
  bool few_;
  const std::uint8_t* last_;  // the frame's end
  int counted_ = 0;           // the tile's pixels
  alignas(16) std::uint8_t nearest_[kBytes];  // zero past the tile's pixels
  alignas(16) std::uint8_t partner_[kBytes];
  alignas(16) std::uint16_t cellAt_[kBytes];  // the tile's pixels' cells, row by row
};

}  // namespace
}  // namespace vidlark::sixel
