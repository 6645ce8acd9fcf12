#include "sixel/dither.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#define VIDLARK_DITHER_SSE2 1
#include <cpuid.h>
// GCC 12's AVX-512 header starts the results of many intrinsics from a
// register it leaves undefined on purpose (_mm512_undefined_epi32), which
// its own flow analysis then reports as maybe uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
// Not for 64-bit Windows, where GCC does not align the stack for the 32-byte
// registers it may spill.
#if !defined(_WIN64)
#define VIDLARK_DITHER_AVX2 1
#endif
// 64-bit only (32-bit code has eight vector registers), and not for Windows,
// as for AVX2.
#if defined(__x86_64__) && !defined(_WIN32)
#define VIDLARK_DITHER_AVX512 1
#endif
#endif

namespace vidlark::sixel {
namespace {

constexpr int kCellBits = 5;
constexpr int kCellShift = 8 - kCellBits;
constexpr std::size_t kCells = std::size_t{1} << (3 * kCellBits);

// Each pixel passes on d = 13/16 of its error, rounded; the neighbours get d
// times 7, 3, 5 and 1 sixteenths. Every slot of received error starts at kBias
// so that the shift by 4 rounds. Error stays within -255..255 levels, so the
// sums in sixteenths fit 16 bits.
constexpr int kBias = 8;
// Coordinate of the grouped palette's padding entries and a tile's unused lanes.
constexpr std::int16_t kFar = 1000;
// The left neighbour when there is none, or one that cannot be kept: a bit of
// the choice word that is always clear.
constexpr int kNoLeft = 62;
// The lanes of a Ditherer::Tile: at most this many entries a tile.
constexpr int kLanes = 4;
static_assert(Ditherer::kTileEntries <= kLanes);
// A tile keeps the frame before's entries while their summed squared distance
// from its pixels' nearest entries is at most 5/4 of the fresh choice's plus
// this much a pixel.
constexpr std::int64_t kSlack = 16;
// A colour this near its nearest entry (squared distance, from the cell's
// centre) needs no partner to mix with.
constexpr std::int64_t kCloseEnough = 300;
// Columns a band's row of marks holds before column 0: column -1 reads as
// empty, and the AVX-512 path's window of sixteen columns reaches up to 15
// columns before the first of its band's rows.
constexpr std::size_t kMarksBefore = 16;
// Past any squared distance between two colours (3 * 255 * 255).
constexpr std::int32_t kFarther = 1 << 18;

inline int clampLevel(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline int damp(int err) { return (err * 13 + 8) >> 4; }
inline std::size_t cellOf(int r, int g, int b) {
  return (static_cast<std::size_t>(r >> kCellShift) << (2 * kCellBits)) |
         (static_cast<std::size_t>(g >> kCellShift) << kCellBits) | static_cast<std::size_t>(b >> kCellShift);
}
// The colour at the centre of a cell, which stands for every colour in it.
struct Centre {
  int r, g, b;
};
inline Centre centreOf(std::size_t cell) {
  constexpr int kHalf = 1 << (kCellShift - 1);
  constexpr std::size_t kMask = (std::size_t{1} << kCellBits) - 1;
  return {static_cast<int>(cell >> (2 * kCellBits)) << kCellShift | kHalf,
          static_cast<int>((cell >> kCellBits) & kMask) << kCellShift | kHalf,
          static_cast<int>(cell & kMask) << kCellShift | kHalf};
}
// cellOf of the red, green and blue in bytes 0 to 2 of word (little-endian).
inline std::size_t cellOfWord(std::uint32_t word) {
  static_assert(kCellBits == 5);
  return ((word & 0xf8) << 7) | ((word >> 6) & 0x3e0) | ((word >> 19) & 0x1f);
}
// The entry a pixel takes, of nearest and keep (the entries below 32 within
// kKeep of the nearest, of the tile's): its own in the frame before if keep
// has it (before is below 32, or kNoLeft), else its left neighbour's (the
// same way), else the lowest entry in near (the band's entries around the
// pixel) that keep has, else the nearest.
// Selects, not branches: which rule wins changes from pixel to pixel, and a
// mispredicted branch stalls the row's chain of dependent steps.
inline int choose(std::uint32_t keep, int nearest, int left, int before, std::uint32_t near) {
  const std::uint64_t allowed = keep;  // a shift by kNoLeft reads a clear bit
  const std::uint32_t both = keep & near;
  int pick = both != 0 ? std::countr_zero(both) : nearest;
  pick = (allowed >> left) & 1 ? left : pick;
  return (allowed >> before) & 1 ? before : pick;
}
#ifdef __SSE2__
// A tile's bytes, padded to whole SSE2 registers.
constexpr int kBytes = (6 * Ditherer::kTileWidth + 15) / 16 * 16;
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
#endif
inline int leftBit(int idx) { return idx < 32 ? idx : kNoLeft; }
inline std::uint32_t markOf(int idx) { return idx < 32 ? std::uint32_t{1} << idx : 0; }
// run(Previous, Small) with the frame before or not, and with a palette whose
// entries all have a bit in the marks or not: each path's loop is built four
// times, so that no pixel asks.
template <typename Run>
__attribute__((always_inline)) inline void byChoices(bool previous, bool small, Run&& run) {
  if (previous && small)
    run(std::true_type{}, std::true_type{});
  else if (previous)
    run(std::true_type{}, std::false_type{});
  else if (small)
    run(std::false_type{}, std::true_type{});
  else
    run(std::false_type{}, std::false_type{});
}
// The band's entries around column x (marks points at column 0 of the band's
// row of marks, cleared before its top row). On the top row that is at most
// the pixel's left neighbour's entry, which the left rule has already
// weighed, so near adds nothing there.
inline std::uint32_t nearOf(const std::uint32_t* marks, std::size_t x) {
  return marks[x - 1] | marks[x] | marks[x + 1];
}
inline void mark(std::uint32_t* marks, std::size_t x, std::uint32_t bit) { marks[x] |= bit; }
// The first j of the greatest count[j] * reach[j], j below kinds. A count is
// at most 6 * kTileWidth and a reach a distance between two entries (at most
// 3 * 255^2), so the products stay below 2^24, exact in a float; both arrays
// hold at least kinds rounded up to four values.
inline int furthest(const std::int32_t* count, const std::int32_t* reach, int kinds) {
  static_assert(6 * Ditherer::kTileWidth * 3 * 255 * 255 < (1 << 24));
#ifdef __SSE2__
  alignas(16) float weight[6 * Ditherer::kTileWidth + 3];
  __m128 most = _mm_setzero_ps();
  for (int j = 0; j < kinds; j += 4) {
    __m128i live = _mm_cmplt_epi32(_mm_setr_epi32(j, j + 1, j + 2, j + 3), _mm_set1_epi32(kinds));
    const __m128 c = _mm_cvtepi32_ps(_mm_and_si128(live, _mm_loadu_si128(reinterpret_cast<const __m128i*>(count + j))));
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
#else
  int best = 0;
  std::int32_t bestWeight = -1;
  for (int j = 0; j < kinds; ++j) {
    const std::int32_t weight = count[j] * reach[j];
    best = weight > bestWeight ? j : best;
    bestWeight = std::max(weight, bestWeight);
  }
  return best;
#endif
}

}  // namespace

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
  // Columns are processed top to bottom in every path (a row runs at least
  // two pixels behind the row above). The AVX-512 path has sixteen rows, so
  // at most four bands, in flight: a band's marks are one of four rows by its
  // number, cleared before the band's top row starts (bandMarks).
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

void Ditherer::chooseTiles(const RgbView& frame, const std::uint8_t* before, bool vector) {
  chooseTilesIn(frame, before, vector);
}

#ifdef VIDLARK_DITHER_AVX2
// The same steps compiled for the processors the AVX2 path runs on, whose
// three-operand and bit instructions take a tenth fewer.
__attribute__((target("avx2,bmi,bmi2"))) void Ditherer::chooseTilesAvx2(const RgbView& frame,
                                                                          const std::uint8_t* before) {
  chooseTilesIn(frame, before, true);
}
#endif

inline __attribute__((always_inline)) void Ditherer::chooseTilesIn(const RgbView& frame, const std::uint8_t* before,
                                                                   [[maybe_unused]] bool vector) {
  const std::size_t w = static_cast<std::size_t>(frame.width);
  const std::size_t n = static_cast<std::size_t>(size_);
  constexpr int kMost = 6 * kTileWidth;
  std::uint8_t used[kMost];         // the entries the tile's pixels are nearest to
  std::int32_t count[kMost + 3] = {};  // how many pixels each (room for whole groups of four)
  std::int32_t reach[kMost + 3] = {};  // distance from each to the nearest chosen entry
  // Per entry while a tile counts: the pixels nearest to it (then, in the
  // first, those it is the partner of). Even and odd columns count apart, so
  // that neighbours nearest to one entry do not wait for each other's count.
  // Zero between tiles.
  std::uint32_t tally[2][kMaxPaletteSize + 1] = {};
  std::uint8_t chosen[kTileEntries];
  std::uint8_t kept[kTileEntries];
#ifdef __SSE2__
  const bool few = size_ <= 64;
  const std::uint8_t* const last = frame.data + frame.pixels() * 3;
#endif
  Tile* tile = tiles_.data();
  for (int y0 = 0; y0 < frame.height; y0 += 6) {
    const int y1 = std::min(frame.height, y0 + 6);
    for (std::size_t x0 = 0; x0 < w; x0 += kTileWidth, ++tile) {
      const std::size_t x1 = std::min(w, x0 + kTileWidth);
#ifdef __SSE2__
      // With at most 64 entries, a tile notes each pixel's nearest entry + 1
      // and partner + 1 in rows of bytes and which nearest entries occur in a
      // word, and counts each one that occurs with byte compares: a count in
      // memory that neighbours add to in turn waits for each store.
      alignas(16) std::uint8_t nearest[kBytes];  // zero past the tile's pixels
      alignas(16) std::uint8_t partner[kBytes];
      alignas(16) std::uint16_t cellAt[kBytes];  // the tile's pixels' cells, row by row
      std::uint64_t nearestSet = 0;
      int counted = 0;  // the tile's pixels
      if (few) {
        for (int y = y0; y < y1; ++y) {
          const std::uint8_t* p = frame.data + (static_cast<std::size_t>(y) * w + x0) * 3;
          std::size_t x = x0;
          // Four pixels' cells at once while 16 bytes can be read.
          for (; x + 4 <= x1 && p + 16 <= last; x += 4, p += 12, counted += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Pixel k's bytes at the bottom of 32-bit lane k.
            const __m128i words = _mm_unpacklo_epi64(_mm_unpacklo_epi32(v, _mm_srli_si128(v, 3)),
                                                     _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9)));
            const __m128i cells = _mm_or_si128(
                _mm_or_si128(_mm_slli_epi32(_mm_and_si128(words, _mm_set1_epi32(0xf8)), 7),
                             _mm_and_si128(_mm_srli_epi32(words, 6), _mm_set1_epi32(0x3e0))),
                _mm_and_si128(_mm_srli_epi32(words, 19), _mm_set1_epi32(0x1f)));
            // Cells have 15 bits, so the signed pack keeps them.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cellAt + counted), _mm_packs_epi32(cells, cells));
          }
          for (; x < x1; ++x, p += 3) {
            // The fourth byte of the word is the next pixel's, which the
            // frame's last pixel has not.
            std::uint32_t word;
            if (p + 4 <= last) [[likely]]
              std::memcpy(&word, p, 4);
            else
              word = p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
            cellAt[counted++] = static_cast<std::uint16_t>(cellOfWord(word));
          }
        }
        // Per pixel its cell's nearest entry + 1: zero past the tile's
        // pixels, and for a cell not yet measured, which a second pass
        // measures (kEntryBit[0] is zero).
        for (int i = 0; i < kBytes; i += 16) _mm_store_si128(reinterpret_cast<__m128i*>(nearest + i), _mm_setzero_si128());
#pragma GCC unroll 4
        for (int i = 0; i < counted; ++i) {
          const unsigned c = nearest_[cellAt[i]];
          nearest[i] = static_cast<std::uint8_t>(c);
          nearestSet |= kEntryBit[c];
        }
        for (int i = 0; i < counted; i += 16) {
          const int valid = counted - i >= 16 ? 0xffff : (1 << (counted - i)) - 1;
          int unmeasured = valid & _mm_movemask_epi8(_mm_cmpeq_epi8(
                                       _mm_load_si128(reinterpret_cast<const __m128i*>(nearest + i)), _mm_setzero_si128()));
          for (; unmeasured != 0; unmeasured &= unmeasured - 1) {
            const int j = i + std::countr_zero(static_cast<unsigned>(unmeasured));
            const std::size_t cell = cellAt[j];
            if (nearest_[cell] == 0) {  // the same cell may occur twice
              if (vector)
                fill(cell);
              else
                fillPortable(cell);
            }
            const unsigned c = nearest_[cell];
            nearest[j] = static_cast<std::uint8_t>(c);
            nearestSet |= kEntryBit[c];
          }
        }
      } else
#endif
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t* p = frame.data + (static_cast<std::size_t>(y) * w + x0) * 3;
        for (std::size_t x = x0; x < x1; ++x, p += 3) {
          const std::size_t cell = cellOf(p[0], p[1], p[2]);
          if (nearest_[cell] == 0) [[unlikely]] {
#ifdef VIDLARK_DITHER_SSE2
            if (vector)
              fill(cell);
            else
#endif
              fillPortable(cell);
          }
          ++tally[x & 1][nearest_[cell] - 1];
        }
      }
      int keptKinds = 0;  // the frame before's entries in this tile; more than kTileEntries: none kept
      for (int y = y0; before && y < y1 && keptKinds <= kTileEntries; ++y)
        for (std::size_t x = x0; x < x1 && keptKinds <= kTileEntries; ++x) {
          const std::uint8_t e = before[static_cast<std::size_t>(y) * w + x];
          if (std::find(kept, kept + keptKinds, e) == kept + keptKinds) {
            if (keptKinds < kTileEntries && e < size_)
              kept[keptKinds++] = e;
            else
              keptKinds = kTileEntries + 1;
          }
        }
      int kinds = 0;
#ifdef __SSE2__
      if (few)
        for (; nearestSet != 0; nearestSet &= nearestSet - 1) {
          const int e = std::countr_zero(nearestSet);
          used[kinds] = static_cast<std::uint8_t>(e);
          count[kinds++] = countOf(nearest, e + 1);
        }
      for (int e = 0; e < (few ? 0 : size_); ++e) {
#else
      for (int e = 0; e < size_; ++e) {
#endif
        const std::uint32_t both = tally[0][e] + tally[1][e];
        if (both != 0) {
          used[kinds] = static_cast<std::uint8_t>(e);
          count[kinds++] = static_cast<std::int32_t>(both);
          tally[0][e] = tally[1][e] = 0;
        }
      }
      int k = 0;
      if (kinds <= kTileEntries) {
        // Every entry a pixel is nearest to, then the partners most pixels
        // have (the lowest among equals).
        for (; k < kinds; ++k) chosen[k] = used[k];
#ifdef __SSE2__
        if (k < kTileEntries && few) {
          // Each pixel's partner + 1, zero past the tile's pixels; those
          // not searched yet (zero among the tile's pixels) searched now.
          for (int i = 0; i < kBytes; i += 16) _mm_store_si128(reinterpret_cast<__m128i*>(partner + i), _mm_setzero_si128());
          for (int i = 0; i < counted; ++i) partner[i] = partners_[cellAt[i]];
          for (int i = 0; i < counted; i += 16) {
            const int valid = counted - i >= 16 ? 0xffff : (1 << (counted - i)) - 1;
            int unknown = valid & _mm_movemask_epi8(_mm_cmpeq_epi8(
                                       _mm_load_si128(reinterpret_cast<const __m128i*>(partner + i)), _mm_setzero_si128()));
            for (; unknown != 0; unknown &= unknown - 1) {
              const int j = i + std::countr_zero(static_cast<unsigned>(unknown));
              partner[j] = static_cast<std::uint8_t>(partnerOf(cellAt[j]) + 1);
            }
          }
          // The partners in ascending order, but the entries chosen, and how
          // many pixels have each.
          std::uint8_t mate[kMost];
          std::int32_t mates[kMost];
          int candidates = 0;
          for (int j = 0, n = distinctOf(partner, mate, mates); j < n; ++j) {
            const int e = mate[j] - 1;
            if (std::find(chosen, chosen + k, e) != chosen + k) continue;
            mate[candidates] = static_cast<std::uint8_t>(e);
            mates[candidates++] = mates[j];
          }
          for (; k < kTileEntries; ++k) {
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
        }
        if (k < kTileEntries && !few) {
#else
        if (k < kTileEntries) {
#endif
          std::uint32_t* mates = tally[0];
          for (int y = y0; y < y1; ++y) {
            const std::uint8_t* p = frame.data + (static_cast<std::size_t>(y) * w + x0) * 3;
            for (std::size_t x = x0; x < x1; ++x, p += 3) ++mates[partnerOf(cellOf(p[0], p[1], p[2]))];
          }
          for (int i = 0; i < k; ++i) mates[chosen[i]] = 0;
          for (; k < kTileEntries; ++k) {
            int best = 0;
            for (int e = 1; e < size_; ++e)
              if (mates[e] > mates[best]) best = e;
            if (mates[best] == 0) break;
            chosen[k] = static_cast<std::uint8_t>(best);
            mates[best] = 0;
          }
          std::fill(mates, mates + size_, 0);
        }
      } else {
        // The entry most pixels are nearest to, then each time the one whose
        // pixels lie furthest from the entries chosen so far, in summed
        // squared distance (count times distance to the nearest chosen);
        // among equals the lowest. Measured against choosing each next
        // entry for the least summed distance of all the tile's pixels, this
        // gives higher blurred PSNR (coffee +0.3 dB, hubble +0.9) for as
        // many bytes, at a fraction of the cost.
        // used is ascending, so the first of the greatest weights is the
        // lowest entry. The first is the most common: every reach starts out
        // the same.
        int best = 0;
        for (int j = 1; j < kinds; ++j) best = count[j] > count[best] ? j : best;
        for (;;) {
          chosen[k++] = used[best];
          if (k == kTileEntries) break;
          const std::int32_t* row = pairs_.data() + used[best] * n;
          if (k == 1)
            for (int i = 0; i < kinds; ++i) reach[i] = row[used[i]];
          else
            for (int i = 0; i < kinds; ++i) reach[i] = std::min(reach[i], row[used[i]]);
          best = furthest(count, reach, kinds);
        }
      }
      // A tile of a frame that follows another keeps the frame before's
      // entries while they serve its pixels almost as well, so that its pixels
      // can keep theirs.
      if (before && keptKinds > 0 && keptKinds <= kTileEntries) {
        auto cost = [&](const std::uint8_t* set, int size) {
          std::int64_t sum = 0;
          for (int i = 0; i < kinds; ++i) {
            std::int32_t d = kFarther;
            for (int j = 0; j < size; ++j) d = std::min(d, pairs_[used[i] * n + set[j]]);
            sum += static_cast<std::int64_t>(count[i]) * d;
          }
          return sum;
        };
        const std::int64_t pixels = static_cast<std::int64_t>((x1 - x0) * static_cast<std::size_t>(y1 - y0));
        if (cost(kept, keptKinds) * 4 <= cost(chosen, k) * 5 + pixels * kSlack) {
          k = keptKinds;
          std::copy(kept, kept + k, chosen);
        }
      }
      // Ascending, so that the first lane among equals is the lowest entry:
      // the lanes past k hold 255, which no entry is, and a sorting network
      // of selects puts them last.
      static_assert(kTileEntries == 4 && kMaxPaletteSize < 256);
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
        tile->rg[2 * i] = real ? static_cast<std::int16_t>(shown_[0][e]) : kFar;
        tile->rg[2 * i + 1] = real ? static_cast<std::int16_t>(shown_[1][e]) : kFar;
        tile->b[2 * i] = real ? static_cast<std::int16_t>(shown_[2][e]) : kFar;
        tile->b[2 * i + 1] = 0;
        tile->be[2 * i] = tile->b[2 * i];
        tile->be[2 * i + 1] = static_cast<std::int16_t>(e);
        tile->entry[i] = static_cast<std::uint8_t>(e);
      }
      // keep[m]: the bits of the lanes in m.
      auto bitOf = [&](int i) { return i < k ? markOf(chosen[i]) : 0; };
      const std::uint32_t b0 = bitOf(0), b1 = bitOf(1), b2 = bitOf(2), b3 = bitOf(3);
      static_assert(kLanes == 4);
#ifdef __SSE2__
      const __m128i low = _mm_setr_epi32(0, static_cast<int>(b0), static_cast<int>(b1), static_cast<int>(b0 | b1));
      const __m128i high = _mm_or_si128(low, _mm_set1_epi32(static_cast<int>(b2)));
      const __m128i top = _mm_set1_epi32(static_cast<int>(b3));
      _mm_store_si128(reinterpret_cast<__m128i*>(tile->keep), low);
      _mm_store_si128(reinterpret_cast<__m128i*>(tile->keep + 4), high);
      _mm_store_si128(reinterpret_cast<__m128i*>(tile->keep + 8), _mm_or_si128(low, top));
      _mm_store_si128(reinterpret_cast<__m128i*>(tile->keep + 12), _mm_or_si128(high, top));
#else
      const std::uint32_t low[4] = {0, b0, b1, b0 | b1};
      for (int m = 0; m < 4; ++m) {
        tile->keep[m] = low[m];
        tile->keep[4 + m] = low[m] | b2;
        tile->keep[8 + m] = low[m] | b3;
        tile->keep[12 + m] = low[m] | b2 | b3;
      }
#endif
    }
  }
}

// The entry a pixel of colour r, g, b (with the error it received) takes
// among its tile's: the nearest (the first lane among equals, so the lowest
// entry), or one that choose keeps.
namespace {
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
}  // namespace

std::int16_t* Ditherer::errorRow(std::size_t width, int which) {
  return errors_.data() + 4 + static_cast<std::size_t>(which) * (width + 2) * 4;
}

std::uint32_t* Ditherer::bandMarks(std::size_t width, int band, bool clear) {
  const std::size_t length = width + kMarksBefore + 1;
  std::uint32_t* row = marks_.data() + static_cast<std::size_t>(band & 3) * length;
  if (clear) std::fill(row, row + length, 0);
  return row + kMarksBefore;
}

void Ditherer::runPortable(const RgbView& frame, std::uint8_t* dst) {
  const std::size_t w = static_cast<std::size_t>(frame.width);
  const std::size_t rowLen = (w + 2) * 4;
  std::int16_t* cur = errors_.data() + 4;
  std::int16_t* next = cur + rowLen;
  const std::uint8_t* src = frame.data;
  std::uint32_t* marks = nullptr;
  for (int y = 0; y < frame.height; ++y) {
    if (y % 6 == 0) marks = bandMarks(w, y / 6, true);
    const Tile* tiles = tiles_.data() + static_cast<std::size_t>(y / 6) * tilesAcross_;
    int rightR = 0, rightG = 0, rightB = 0;
    int prevR = kBias, prevG = kBias, prevB = kBias;  // slot x - 1 of the next row, before this pixel's share
    int hereR = kBias, hereG = kBias, hereB = kBias;  // slot x, before this pixel's share
    int left = kNoLeft;
    for (std::size_t x = 0; x < w; ++x, src += 3) {
      const std::int16_t* e = cur + x * 4;
      const int r = clampLevel(src[0] + ((e[0] + rightR) >> 4));
      const int g = clampLevel(src[1] + ((e[1] + rightG) >> 4));
      const int b = clampLevel(src[2] + ((e[2] + rightB) >> 4));
      const int idx = pickPortable(tiles[x / kTileWidth], r, g, b, left, previous_ ? leftBit(dst[x]) : kNoLeft,
                                   nearOf(marks, x));
      mark(marks, x, markOf(idx));
      left = leftBit(idx);
      dst[x] = static_cast<std::uint8_t>(idx);
      const int dR = damp(r - shown_[0][idx]), dG = damp(g - shown_[1][idx]), dB = damp(b - shown_[2][idx]);
      rightR = dR * 7;
      rightG = dG * 7;
      rightB = dB * 7;
      std::int16_t* o = next + (x - 1) * 4;  // slot x - 1 is now complete
      o[0] = static_cast<std::int16_t>(prevR + dR * 3);
      o[1] = static_cast<std::int16_t>(prevG + dG * 3);
      o[2] = static_cast<std::int16_t>(prevB + dB * 3);
      o[3] = 0;
      prevR = hereR + dR * 5;
      prevG = hereG + dG * 5;
      prevB = hereB + dB * 5;
      hereR = dR + kBias;
      hereG = dG + kBias;
      hereB = dB + kBias;
    }
    // Slot w - 1 gets nothing more; the last pixel's 1/16 below right falls off.
    std::int16_t* o = next + (w - 1) * 4;
    o[0] = static_cast<std::int16_t>(prevR);
    o[1] = static_cast<std::int16_t>(prevG);
    o[2] = static_cast<std::int16_t>(prevB);
    o[3] = 0;
    dst += w;
    std::swap(cur, next);
  }
}

#ifdef VIDLARK_DITHER_SSE2
// A 32-bit build may meet a processor without SSE2, so the vector code is
// compiled for SSE2 whatever the build targets, and map asks the processor.
#pragma GCC push_options
#pragma GCC target("sse2")

namespace {
// Lane by lane, the lesser of a and b.
inline __attribute__((always_inline)) __m128i lowerOf(__m128i a, __m128i b) {
  const __m128i less = _mm_cmplt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(less, a), _mm_andnot_si128(less, b));
}

// pickPortable on the pixel's colour as 16-bit lanes: rg holds r, g in each
// 32-bit lane, b holds b, 0.
inline __attribute__((always_inline)) int pickSse2(const Ditherer::Tile& t, __m128i rg, __m128i b, int left, int before,
                                                   std::uint32_t near) {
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
  const __m128i limit = _mm_add_epi32(_mm_andnot_si128(_mm_set1_epi32(3), best), _mm_set1_epi32(4 * (Ditherer::kKeep + 1)));
  const int within = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(key, limit)));
  const int lane = _mm_cvtsi128_si32(best) & 3;
  return choose(t.keep[within], t.entry[lane], left, before, near);
}
}  // namespace

// fillPortable four entries at a time: pmaddwd squares and adds the red and
// green differences, then the blue ones. The smallest (distance << 8 | index)
// is the nearest entry with the lowest index among equals.
void Ditherer::fill(std::size_t cell) {
  const auto [r, g, b] = centreOf(cell);
  const __m128i qrg = _mm_set1_epi32((g << 16) | r);
  const __m128i qb = _mm_set1_epi32(b);
  const int groups = (size_ + 3) / 4;
  __m128i dist[kGroups];
  __m128i best = _mm_set1_epi32(INT32_MAX);
  __m128i index = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i four = _mm_set1_epi32(4);
  for (int i = 0; i < groups; ++i) {
    const __m128i drg = _mm_sub_epi16(qrg, _mm_load_si128(reinterpret_cast<const __m128i*>(groupRG_[i])));
    const __m128i db = _mm_sub_epi16(qb, _mm_load_si128(reinterpret_cast<const __m128i*>(groupB_[i])));
    dist[i] = _mm_add_epi32(_mm_madd_epi16(drg, drg), _mm_madd_epi16(db, db));
    const __m128i key = _mm_or_si128(_mm_slli_epi32(dist[i], 8), index);
    best = lowerOf(key, best);
    index = _mm_add_epi32(index, four);
  }
  best = lowerOf(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(1, 0, 3, 2)));
  best = lowerOf(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(2, 3, 0, 1)));
  setNearest(cell, _mm_cvtsi128_si32(best) & 0xff);
}

namespace {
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

  void begin(const std::uint8_t* s, const std::int16_t* i, std::int16_t* o, std::uint8_t* d,
             const Ditherer::Tile* bandTiles, std::uint32_t* bandMarks) {
    tiles = bandTiles;
    marks = bandMarks;
    src = s;
    in = i;
    out = o;
    dst = d;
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
    // d = (err * 13 + 8) >> 4, and the shares d * 7, 3, 5, in shifts and adds.
    const __m128i d = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(err, 3), _mm_slli_epi16(err, 2)), _mm_add_epi16(err, bias)), 4);
    row.right = _mm_sub_epi16(_mm_slli_epi16(d, 3), d);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row.out + (x - 1) * 4),
                     _mm_add_epi16(row.prev, _mm_add_epi16(_mm_slli_epi16(d, 1), d)));
    row.prev = _mm_add_epi16(row.here, _mm_add_epi16(_mm_slli_epi16(d, 2), d));
    row.here = _mm_add_epi16(d, bias);
  }
  // After the row's last pixel: slot width - 1 gets nothing more.
  __attribute__((always_inline)) void finish(Row& row) const {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row.out + (width - 1) * 4), row.prev);
  }
};
}  // namespace

// A group of rows' first steps, one row at a time: the bands whose top row
// is among them cleared, row k begun at y + k (even rows read the first
// error buffer and write the second, odd rows the other way round; every
// slot is read before the row two below rewrites it), and every row run up
// to where the last one starts. Returns that step, 2 (Rows - 1).
template <typename S, typename R, int Rows>
__attribute__((always_inline)) inline std::size_t Ditherer::startRows(const RgbView& frame, std::uint8_t* dst, int y,
                                                                     const S& steps, R (&r)[Rows]) {
  const std::size_t w = static_cast<std::size_t>(frame.width);
  std::int16_t* const buffer[2] = {errorRow(w, 0), errorRow(w, 1)};
  for (int t = y; t < y + Rows; ++t)
    if (t % 6 == 0) bandMarks(w, t / 6, true);
  for (int k = 0; k < Rows; ++k)
    r[k].begin(frame.data + static_cast<std::size_t>(y + k) * w * 3, buffer[k & 1], buffer[(k + 1) & 1],
               dst + static_cast<std::size_t>(y + k) * w,
               tiles_.data() + static_cast<std::size_t>((y + k) / 6) * tilesAcross_, bandMarks(w, (y + k) / 6, false));
  constexpr std::size_t span = 2 * (Rows - 1);
  for (std::size_t x = 0; x < span; ++x)
    for (int k = 0; k < Rows; ++k)
      if (x >= 2 * static_cast<std::size_t>(k)) steps.step(r[k], x - 2 * k);
  return span;
}

// A group of rows' last steps from step x on, one row at a time, and each
// row's last slot as soon as the row is done: the row below reads it two
// steps later.
template <typename S, typename R, int Rows>
__attribute__((always_inline)) inline void Ditherer::finishRows(std::size_t x, const S& steps, R (&r)[Rows]) {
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

void Ditherer::runSse2(const RgbView& frame, std::uint8_t* dst, int firstRow) {
  const std::size_t w = static_cast<std::size_t>(frame.width);
  std::int16_t* rows[2] = {errorRow(w, 0), errorRow(w, 1)};
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi16(255);
  const __m128i bias = _mm_setr_epi16(kBias, kBias, kBias, 0, 0, 0, 0, 0);
  // Lanes 0 and 2 (r, b) of a 32-bit pair: b with the lane after it cleared.
  const __m128i low16 = _mm_set1_epi32(0xffff);
  auto tileRow = [&](int y) { return tiles_.data() + static_cast<std::size_t>(y / 6) * tilesAcross_; };
  auto marksOf = [&](int y) { return bandMarks(w, y / 6, false); };
  // The whole mapping four times: with and without the frame before, so that
  // neither tests the choice per pixel, and for palettes of at most 32
  // entries, whose every entry has a bit in the marks.
  // Called, not inlined, from byChoices, which is built for any processor.
  auto run = [&](auto withBefore, auto within32) __attribute__((target("sse2"))) {
    using S = Steps<decltype(withBefore)::value, decltype(within32)::value>;
    const S steps{frame.data + frame.pixels() * 3, lanes_, tileAt_.data(), w};

    // Two rows in one register: lanes 0-3 the upper row at pixel x, lanes 4-7
    // the lower row at pixel x - 2, whose received error the upper row's pixels
    // up to x - 1 have completed. The lower row writes its error over the slots
    // the upper row has already read.
    const __m128i bias2 = _mm_unpacklo_epi64(bias, bias);
    auto pair = [&](Row& upper, Row& lower, __m128i& right, __m128i& prev, __m128i& here, std::size_t x)
        __attribute__((always_inline)) {
      const std::size_t xl = x - 2;
      std::uint32_t wu, wl;
      // The fourth byte is the next pixel's red (never past the frame: this is
      // not its last pixel). It is left in lanes 3 and 7, whose values nothing
      // reads: the pick clears them, and they stay within -2048..2047 because
      // v is clamped to 0..255.
      std::memcpy(&wu, upper.src + x * 3, 4);
      std::memcpy(&wl, lower.src + xl * 3, 4);
      const __m128i bytes = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(wu)),
                                               _mm_cvtsi32_si128(static_cast<int>(wl)));
      const __m128i px = _mm_unpacklo_epi8(bytes, zero);
      const __m128i in = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(upper.in + x * 4)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lower.in + xl * 4)));
      __m128i v = _mm_add_epi16(px, _mm_srai_epi16(_mm_add_epi16(in, right), 4));
      v = _mm_min_epi16(_mm_max_epi16(v, zero), top);
      // The upper row is two columns ahead: the lower one's neighbourhood,
      // columns xl - 1 to xl + 1, is complete.
      const int iu = pickSse2(steps.tileOf(upper.tiles, x), _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 0, 0, 0)),
                              _mm_and_si128(_mm_shuffle_epi32(v, _MM_SHUFFLE(1, 1, 1, 1)), low16), upper.left,
                              S::beforeOf(upper.dst, x), nearOf(upper.marks, x));
      mark(upper.marks, x, S::bitOf(iu));
      const int il = pickSse2(steps.tileOf(lower.tiles, xl), _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 2, 2, 2)),
                              _mm_and_si128(_mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3)), low16), lower.left,
                              S::beforeOf(lower.dst, xl), nearOf(lower.marks, xl));
      mark(lower.marks, xl, S::bitOf(il));
      upper.left = S::leftOf(iu);
      lower.left = S::leftOf(il);
      upper.dst[x] = static_cast<std::uint8_t>(iu);
      lower.dst[xl] = static_cast<std::uint8_t>(il);
      const __m128i shownPair = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lanes_[iu])),
                                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lanes_[il])));
      const __m128i err = _mm_sub_epi16(v, shownPair);
      const __m128i d = _mm_srai_epi16(
          _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(err, 3), _mm_slli_epi16(err, 2)), _mm_add_epi16(err, bias2)), 4);
      // The shares built on each other: d * 3, 5 and 7 from d * 2.
      const __m128i d2 = _mm_add_epi16(d, d);
      const __m128i d3 = _mm_add_epi16(d2, d);
      const __m128i d5 = _mm_add_epi16(d3, d2);
      right = _mm_add_epi16(d5, d2);
      const __m128i done = _mm_add_epi16(prev, d3);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(upper.out + (x - 1) * 4), done);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(lower.out + (xl - 1) * 4), _mm_unpackhi_epi64(done, done));
      prev = _mm_add_epi16(here, d5);
      here = _mm_add_epi16(d, bias2);
    };

    const std::size_t stride = w * 3;
    struct Pair {
      Row upper, lower;
      __m128i right, prev, here;
    };
    // Rows y and y + 1 on the buffers as the row y reads rows[0]; the upper
    // row's first two pixels run alone.
    auto start = [&](Pair& p, int y) __attribute__((always_inline)) {
      p.upper.begin(frame.data + y * stride, rows[0], rows[1], dst + y * w, tileRow(y), marksOf(y));
      p.lower.begin(frame.data + (y + 1) * stride, rows[1], rows[0], dst + (y + 1) * w, tileRow(y + 1),
                    marksOf(y + 1));
      steps.step(p.upper, 0);
      steps.step(p.upper, 1);
      p.right = _mm_unpacklo_epi64(p.upper.right, p.lower.right);
      p.prev = _mm_unpacklo_epi64(p.upper.prev, p.lower.prev);
      p.here = _mm_unpacklo_epi64(p.upper.here, p.lower.here);
    };
    auto advance = [&](Pair& p, std::size_t x) __attribute__((always_inline)) {
      pair(p.upper, p.lower, p.right, p.prev, p.here, x);
    };
    // After advance up to w - 1: the lower row's last two pixels run alone.
    auto close = [&](Pair& p) __attribute__((always_inline)) {
      p.upper.prev = p.prev;
      steps.finish(p.upper);
      p.lower.right = _mm_unpackhi_epi64(p.right, zero);
      p.lower.prev = _mm_unpackhi_epi64(p.prev, zero);
      p.lower.here = _mm_unpackhi_epi64(p.here, zero);
      steps.step(p.lower, w - 2);
      steps.step(p.lower, w - 1);
      steps.finish(p.lower);
    };

    int y = firstRow;
    // kPairs pairs of rows at once, each pair four pixels behind the one above:
    // row y + 2 at pixel x needs row y + 1 through pixel x + 1, and row y + 1
    // is then at x + 2. The pairs' chains are independent and overlap in the
    // core. Every buffer slot is still read before it is written again: rows[0]
    // slot s is read by row y at step s, rewritten by row y + 1 at s + 3, read
    // by row y + 2 at s + 4, rewritten by row y + 3 at s + 7, and so on down.
    constexpr std::size_t kLag = 4;
    constexpr int kPairs = 4;  // eight rows: measured faster than two, four or six
    if (w >= kLag * kPairs) {
      for (; y + 2 * kPairs - 1 < frame.height; y += 2 * kPairs) {
        for (int t = y; t < y + 2 * kPairs; ++t)
          if (t % 6 == 0) bandMarks(w, t / 6, true);
        Pair p[kPairs];
        start(p[0], y);
        for (std::size_t x = 2; x < 2 + kLag * (kPairs - 1); ++x) {
          for (int j = 0; j < kPairs; ++j)
            if (x >= 2 + kLag * j) advance(p[j], x - kLag * j);
          if ((x - 1) % kLag == 0) start(p[(x - 1) / kLag], y + 2 * static_cast<int>((x - 1) / kLag));
        }
        for (std::size_t x = 2 + kLag * (kPairs - 1); x < w; ++x)
  #pragma GCC unroll 4
          for (int j = 0; j < kPairs; ++j) advance(p[j], x - kLag * j);
        for (std::size_t x = w; x < w + kLag * (kPairs - 1); ++x) {
          for (int j = 0; j < kPairs; ++j) {
            if (x == w + kLag * j) close(p[j]);
            if (x < w + kLag * j) advance(p[j], x - kLag * j);
          }
        }
        close(p[kPairs - 1]);
      }
    }
    if (w >= 3) {
      for (; y + 1 < frame.height; y += 2) {  // y is even, so y + 1 starts no band
        if (y % 6 == 0) bandMarks(w, y / 6, true);
        Pair a;
        start(a, y);
        for (std::size_t x = 2; x < w; ++x) advance(a, x);
        close(a);
      }
    }
    // A last odd row, or every row of a frame narrower than three pixels.
    for (; y < frame.height; ++y) {
      Row row;
      if (y % 6 == 0) bandMarks(w, y / 6, true);
      row.begin(frame.data + y * stride, rows[0], rows[1], dst + y * w, tileRow(y), marksOf(y));
      for (std::size_t x = 0; x < w; ++x) steps.step(row, x);
      steps.finish(row);
      std::swap(rows[0], rows[1]);
    }
  };
  byChoices(previous_, size_ <= 32, run);
}

#pragma GCC pop_options

#ifdef VIDLARK_DITHER_AVX2
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2")
// Lambdas below are instantiated with the templates around them, where the
// pragma no longer holds: each names the target itself.
#define VIDLARK_AVX2_INLINE __attribute__((always_inline, target("avx2,bmi,bmi2")))

// The SSE2 path's steps with four rows in one register, eight rows at once in
// two such quads: row k of the eight at pixel x - 2k (as far ahead as the
// error from above allows), so the quads' chains overlap in the core. Lanes
// 0-3 of a quad hold its first row, 4-7 its second, and so on. A pick measures
// two rows' pixels against their tiles in one register: the first and third
// row of the quad in one, the second and fourth in the other. The first 14
// and last 14 pixel steps, where some rows have not started or have ended,
// run one row at a time.
void Ditherer::runAvx2(const RgbView& frame, std::uint8_t* dst) {
  const std::size_t w = static_cast<std::size_t>(frame.width);
  constexpr int kRows = 8;
  constexpr std::size_t kSpan = 2 * (kRows - 1);  // how far the last row runs behind the first
  int y = 0;
  if (w > kSpan) {
    std::int16_t* const buffer[2] = {errorRow(w, 0), errorRow(w, 1)};
    // Called, not inlined, from byChoices, which is built for any processor.
    auto run = [&](auto withBefore, auto within32) __attribute__((target("avx2,bmi,bmi2"))) {
      using S = Steps<decltype(withBefore)::value, decltype(within32)::value>;
      const S steps{frame.data + frame.pixels() * 3, lanes_, tileAt_.data(), w};
      const __m256i zero = _mm256_setzero_si256();
      const __m256i top = _mm256_set1_epi16(255);
      const __m256i bias = _mm256_setr_epi16(kBias, kBias, kBias, 0, kBias, kBias, kBias, 0, kBias, kBias, kBias, 0,
                                             kBias, kBias, kBias, 0);
      // Byte shuffles that spread a row's b over its half as b, 0 pairs: word
      // 2 of each half for the quad's first and third rows, word 6 for its
      // second and fourth. The word after it, the next pixel's red, drops.
      const __m256i bOf02 = _mm256_setr_epi8(4, 5, -1, -1, 4, 5, -1, -1, 4, 5, -1, -1, 4, 5, -1, -1,  //
                                             4, 5, -1, -1, 4, 5, -1, -1, 4, 5, -1, -1, 4, 5, -1, -1);
      const __m256i bOf13 = _mm256_setr_epi8(12, 13, -1, -1, 12, 13, -1, -1, 12, 13, -1, -1, 12, 13, -1, -1,  //
                                             12, 13, -1, -1, 12, 13, -1, -1, 12, 13, -1, -1, 12, 13, -1, -1);
      const __m256i laneOf = _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3);
      struct Quad {
        __m256i right, prev, here;
        __m256i done;  // per row, the slot it finished this step
      };
      auto load2 = [&](const void* lo, const void* hi) VIDLARK_AVX2_INLINE {
        return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(static_cast<const __m128i*>(lo))),
                                             static_cast<const double*>(hi)));
      };
      auto tileHalves = [&](const Tile& a, const Tile& b, auto member) VIDLARK_AVX2_INLINE {
        return _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(a.*member))),
            _mm_load_si128(reinterpret_cast<const __m128i*>(b.*member)), 1);
      };
      // pickSse2 for two rows' pixels, in each 128-bit half of rg and b; their
      // tiles a and b. Into within the lanes within kKeep of the nearest, four
      // bits a row, and into nearest the nearest lane's bit.
      auto pick2 = [&](__m256i rg, __m256i b, const Tile& ta, const Tile& tb, int& within, int& nearest)
          VIDLARK_AVX2_INLINE {
        const __m256i drg = _mm256_sub_epi16(rg, tileHalves(ta, tb, &Tile::rg));
        const __m256i db = _mm256_sub_epi16(b, tileHalves(ta, tb, &Tile::b));
        const __m256i dist = _mm256_add_epi32(_mm256_madd_epi16(drg, drg), _mm256_madd_epi16(db, db));
        const __m256i key = _mm256_or_si256(_mm256_slli_epi32(dist, 2), laneOf);
        // AVX2 has the 32-bit minimum SSE2 lacks.
        __m256i best = _mm256_min_epu32(key, _mm256_shuffle_epi32(key, _MM_SHUFFLE(1, 0, 3, 2)));
        best = _mm256_min_epu32(best, _mm256_shuffle_epi32(best, _MM_SHUFFLE(2, 3, 0, 1)));
        const __m256i limit = _mm256_add_epi32(_mm256_andnot_si256(_mm256_set1_epi32(3), best),
                                               _mm256_set1_epi32(4 * (Ditherer::kKeep + 1)));
        within = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(limit, key)));
        nearest = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(key, best)));
      };
      // Where the quads find their rows while every row is inside the frame:
      // row k at pixel x - 2k. Bases move one pixel a step, and each row is a
      // fixed distance from row 0, so that the rows' places are not read from
      // memory each step.
      struct Group {
        const std::uint8_t* src;     // row 0's pixel x
        std::ptrdiff_t srcStep;      // from row k's pixel to row k + 1's
        std::uint8_t* dst;           // row 0's index at x
        std::ptrdiff_t dstStep;
        std::int16_t* even;          // slot x of the buffer even rows read and odd rows write
        std::int16_t* odd;           // slot x of the other
        const std::uint32_t* tileAt;  // tileAt_ at x
        // The group's two bands' rows of tiles and marks: rows from the
        // group's split on are in the second band.
        const Tile* tiles[2];
        std::uint32_t* marks[2];
        int left[kRows];
      };
      // Row K's pixel, of the quad whose pick gave within and nearest; the
      // row's half is its bits' (K & 2).
      auto choose1 = [&](auto K, auto Split, Group& g, std::size_t x, int within, int nearest) VIDLARK_AVX2_INLINE {
        constexpr int k = decltype(K)::value;
        constexpr int band = k >= decltype(Split)::value;
        constexpr int shift = (k & 2) ? 4 : 0;
        const std::size_t col = x - 2 * k;
        const Tile& t = *reinterpret_cast<const Tile*>(reinterpret_cast<const char*>(g.tiles[band]) + g.tileAt[-2 * k]);
        std::uint8_t* const at = g.dst + k * g.dstStep;
        // One bit in each row's four: the nearest lane.
        const std::size_t lane = _tzcnt_u32(static_cast<unsigned>(nearest) >> shift);
        const int idx = choose(t.keep[(within >> shift) & 15], t.entry[lane], g.left[k],
                               S::beforeOf(at, 0), nearOf(g.marks[band], col));
        mark(g.marks[band], col, S::bitOf(idx));
        g.left[k] = S::leftOf(idx);
        *at = static_cast<std::uint8_t>(idx);
        // Unsigned, so that addressing with it needs no sign extension.
        return static_cast<std::size_t>(static_cast<unsigned>(idx));
      };
      // One step of the quad of rows K to K + 3.
      auto quad = [&](auto K, auto Split, Quad& q, Group& g, std::size_t x, __m256i in) VIDLARK_AVX2_INLINE {
        constexpr int k = decltype(K)::value;
        using C0 = std::integral_constant<int, k>;
        using C1 = std::integral_constant<int, k + 1>;
        using C2 = std::integral_constant<int, k + 2>;
        using C3 = std::integral_constant<int, k + 3>;
        // The fourth byte of each word is the next pixel's red (no row here is
        // at the frame's last pixel); it ends in lane 3 of the row's four,
        // which nothing reads.
        // Straight into vector registers: built from four ints, GCC passes
        // them through the stack.
        auto word = [&](int row) VIDLARK_AVX2_INLINE { return _mm_loadu_si32(g.src + row * g.srcStep); };
        const __m256i px = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(_mm_unpacklo_epi32(word(k), word(k + 1)),
                                                                   _mm_unpacklo_epi32(word(k + 2), word(k + 3))));
        __m256i v = _mm256_add_epi16(px, _mm256_srai_epi16(_mm256_add_epi16(in, q.right), 4));
        v = _mm256_min_epi16(_mm256_max_epi16(v, zero), top);
        auto tileOf = [&](int row) VIDLARK_AVX2_INLINE -> const Tile& {
          return *reinterpret_cast<const Tile*>(reinterpret_cast<const char*>(g.tiles[row >= decltype(Split)::value]) +
                                                g.tileAt[-2 * row]);
        };
        int within02, nearest02, within13, nearest13;
        pick2(_mm256_shuffle_epi32(v, _MM_SHUFFLE(0, 0, 0, 0)),
              _mm256_shuffle_epi8(v, bOf02), tileOf(k), tileOf(k + 2),
              within02, nearest02);
        pick2(_mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 2, 2, 2)),
              _mm256_shuffle_epi8(v, bOf13), tileOf(k + 1), tileOf(k + 3),
              within13, nearest13);
        const std::size_t i0 = choose1(C0{}, Split, g, x, within02, nearest02);
        const std::size_t i1 = choose1(C1{}, Split, g, x, within13, nearest13);
        const std::size_t i2 = choose1(C2{}, Split, g, x, within02, nearest02);
        const std::size_t i3 = choose1(C3{}, Split, g, x, within13, nearest13);
        const __m256i shown = _mm256_set_m128i(load2(lanes_[i2], lanes_[i3]), load2(lanes_[i0], lanes_[i1]));
        const __m256i err = _mm256_sub_epi16(v, shown);
        const __m256i d = _mm256_srai_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(err, 3), _mm256_slli_epi16(err, 2)),
                             _mm256_add_epi16(err, bias)),
            4);
        const __m256i d2 = _mm256_add_epi16(d, d);
        const __m256i d3 = _mm256_add_epi16(d2, d);
        const __m256i d5 = _mm256_add_epi16(d3, d2);
        q.right = _mm256_add_epi16(d5, d2);
        // Row k's error for slot x - 2k - 1, which row k + 1 reads next step.
        q.done = _mm256_add_epi16(q.prev, d3);
        q.prev = _mm256_add_epi16(q.here, d5);
        q.here = _mm256_add_epi16(d, bias);
      };
      auto toQuad = [&](const Row* r, __m128i Row::*m) VIDLARK_AVX2_INLINE {
        return _mm256_set_m128i(_mm_unpacklo_epi64(r[2].*m, r[3].*m), _mm_unpacklo_epi64(r[0].*m, r[1].*m));
      };
      auto toRows = [&](Row* r, __m128i Row::*m, __m256i v) VIDLARK_AVX2_INLINE {
        const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
        r[0].*m = _mm_move_epi64(lo);
        r[1].*m = _mm_unpackhi_epi64(lo, _mm_setzero_si128());
        r[2].*m = _mm_move_epi64(hi);
        r[3].*m = _mm_unpackhi_epi64(hi, _mm_setzero_si128());
      };

      const std::size_t stride = w * 3;
      for (; y + kRows <= frame.height; y += kRows) {
        Row r[kRows];
        std::size_t x = startRows(frame, dst, y, steps, r);
        Quad q[2];
        for (int j = 0; j < 2; ++j) {
          q[j].right = toQuad(r + 4 * j, &Row::right);
          q[j].prev = toQuad(r + 4 * j, &Row::prev);
          q[j].here = toQuad(r + 4 * j, &Row::here);
        }
        Group g;
        g.src = r[0].src + x * 3;
        g.srcStep = static_cast<std::ptrdiff_t>(stride) - 6;
        g.dst = r[0].dst + x;
        g.dstStep = static_cast<std::ptrdiff_t>(w) - 2;
        g.even = buffer[0] + x * 4;
        g.odd = buffer[1] + x * 4;
        g.tileAt = tileAt_.data() + x;
        // y is a multiple of eight: the rows span two bands, the second from
        // the group's row 2, 4 or 6.
        static_assert(kRows == 8);
        const int split = 6 - y % 6;
        g.tiles[0] = r[0].tiles;
        g.marks[0] = r[0].marks;
        g.tiles[1] = r[kRows - 1].tiles;
        g.marks[1] = r[kRows - 1].marks;
        for (int k = 0; k < kRows; ++k) g.left[k] = r[k].left;
        // The quads as locals: GCC stores an array's registers back every step.
        Quad q0 = q[0], q1 = q[1];
        // What each row finished the step before, as the row below reads it:
        // row k's is slot x - 2k - 2 of buffer (k + 1) & 1; the last row's
        // is never read from here, and its slot may lie before the buffer.
        q0.done = _mm256_set_m128i(load2(g.odd - 8 * 3, g.even - 8 * 4), load2(g.odd - 8 * 1, g.even - 8 * 2));
        q1.done = _mm256_set_m128i(load2(g.odd - 8 * 7, g.odd - 8 * 7), load2(g.odd - 8 * 5, g.even - 8 * 6));
        // The loop for each place of the bands' border among the rows, so
        // that each row's band is known where it is compiled.
        auto steps8 = [&](auto Split) VIDLARK_AVX2_INLINE {
          for (; x < w; ++x, g.src += 3, ++g.dst, g.even += 4, g.odd += 4, ++g.tileAt) {
            // Row 0's from the group above (its last row wrote the even rows'
            // buffer), and from each row's upper neighbour's done of the step
            // before, one 64-bit lane down.
            const __m256i above = _mm256_castsi128_si256(
                _mm_castpd_si128(_mm_loaddup_pd(reinterpret_cast<const double*>(g.even))));
            const __m256i in0 = _mm256_alignr_epi8(q0.done, _mm256_permute2x128_si256(above, q0.done, 0x20), 8);
            const __m256i in1 = _mm256_alignr_epi8(q1.done, _mm256_permute2x128_si256(q0.done, q1.done, 0x21), 8);
            quad(std::integral_constant<int, 0>{}, Split, q0, g, x, in0);
            quad(std::integral_constant<int, 4>{}, Split, q1, g, x, in1);
            // The last row's for the group below.
            _mm_storeh_pd(reinterpret_cast<double*>(g.even - 8 * 7 - 4),
                          _mm_castsi128_pd(_mm256_extracti128_si256(q1.done, 1)));
          }
        };
        if (split == 2)
          steps8(std::integral_constant<int, 2>{});
        else if (split == 4)
          steps8(std::integral_constant<int, 4>{});
        else
          steps8(std::integral_constant<int, 6>{});
        // Every row's last done where the rows below read it.
        {
          auto put = [&](__m256i done, int k) VIDLARK_AVX2_INLINE {
            const __m128i done01 = _mm256_castsi256_si128(done), done23 = _mm256_extracti128_si256(done, 1);
            std::int16_t* const at[2] = {g.even, g.odd};
            // Row k's of step x - 1: slot x - 2k - 2 of buffer (k + 1) & 1.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(at[(k + 1) & 1] - 8 * (k + 1)), done01);
            _mm_storeh_pd(reinterpret_cast<double*>(at[(k + 2) & 1] - 8 * (k + 2)), _mm_castsi128_pd(done01));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(at[(k + 3) & 1] - 8 * (k + 3)), done23);
            _mm_storeh_pd(reinterpret_cast<double*>(at[(k + 4) & 1] - 8 * (k + 4)), _mm_castsi128_pd(done23));
          };
          put(q0.done, 0);
          put(q1.done, 4);
        }
        q[0] = q0;
        q[1] = q1;
        for (int k = 0; k < kRows; ++k) r[k].left = g.left[k];
        for (int j = 0; j < 2; ++j) {
          toRows(r + 4 * j, &Row::right, q[j].right);
          toRows(r + 4 * j, &Row::prev, q[j].prev);
          toRows(r + 4 * j, &Row::here, q[j].here);
        }
        finishRows(x, steps, r);
      }
    };
    byChoices(previous_, size_ <= 32, run);
  }
  // The rows left over, and every row of a narrow frame.
  runSse2(frame, dst, y);
}

#undef VIDLARK_AVX2_INLINE
#pragma GCC pop_options
#endif

#ifdef VIDLARK_DITHER_AVX512
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi,avx2,bmi,bmi2")
#define VIDLARK_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi,avx2,bmi,bmi2")))
#define VIDLARK_AVX512_INLINE \
  __attribute__((always_inline, target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi,avx2,bmi,bmi2")))

namespace {
// f(std::integral_constant<int, i>{}) for each i from 0 to N - 1, so that
// each call's i is a constant where it is compiled.
template <int N, typename F>
VIDLARK_AVX512_INLINE inline void forEach(F&& f) {
  [&]<int... I>(std::integer_sequence<int, I...>) VIDLARK_AVX512_INLINE {
    (f(std::integral_constant<int, I>{}), ...);
  }(std::make_integer_sequence<int, N>{});
}
// Sixteen 32-bit lanes, lane i from f(i).
template <typename F>
VIDLARK_AVX512_INLINE inline __m512i lanesOf(F f) {
  alignas(64) std::int32_t v[16];
  for (int i = 0; i < 16; ++i) v[i] = f(i);
  return _mm512_load_si512(v);
}
}  // namespace

// Sixteen rows in flight, each two pixels behind the row above, in two
// registers of eight rows, four lanes a row, and each pixel's choice
// (choose) made there too, with no step through general registers: a tile's
// lanes that a rule allows are masks, and the lane taken is the one of least
// rank (its own of the frame before, its left neighbour's, one its band has
// around it, in that order, each only within kKeep of the nearest, then the
// nearest), the lowest lane among equals. On processors whose vector
// instructions take two cycles or more, one register's chain of steps is
// long, hence two. The band's entries around each row's pixel come from a
// window of each band's marks held in a register, sixteen columns that move
// one column a step, the column leaving into memory. The rows' pixels are
// laid out a step at a time before the loop, and their indices a step at a
// time during it, then moved into the rows.
void Ditherer::runAvx512(const RgbView& frame, std::uint8_t* dst) {
  const std::size_t w = static_cast<std::size_t>(frame.width);
  constexpr int kRows = 16;
  constexpr std::size_t kSpan = 2 * (kRows - 1);  // how far the last row runs behind the first
  int y = 0;
  if (w > kSpan) {
    std::int16_t* const buffer[2] = {errorRow(w, 0), errorRow(w, 1)};
    // Per step, 64 bytes of pixels (row k's pixel x - 2k in bytes 4k to
    // 4k + 2), and apart, 16 of indices (row k's at x - 2k in byte k); room
    // for the last group of four steps the pixels are laid out in.
    const std::size_t stepsHeld = w + 4;
    if (block_.size() < stepsHeld * 80 + 64) block_.resize(stepsHeld * 80 + 64);
    std::uint8_t* const pixels = block_.data() + (-reinterpret_cast<std::uintptr_t>(block_.data()) & 63);
    std::uint8_t* const indices = pixels + stepsHeld * 64;
    // Called, not inlined, from byChoices, which is built for any processor.
    auto run = [&](auto withBefore, auto within32) VIDLARK_AVX512 {
      constexpr bool previous = decltype(withBefore)::value, small = decltype(within32)::value;
      using S = Steps<previous, small>;
      const S steps{frame.data + frame.pixels() * 3, lanes_, tileAt_.data(), w};
      const __m512i zero = _mm512_setzero_si512();
      const __m512i top = _mm512_set1_epi16(255);
      // Lane 3 of each row's four holds what the fourth byte gives; nothing reads it.
      const __m512i bias = _mm512_set1_epi64(static_cast<long long>(0x0000000800080008ull));
      const __m512i lane = lanesOf([](int i) { return i & 3; });
      const __m512i lowWord = _mm512_set1_epi32(0xffff);
      const __m512i one = _mm512_set1_epi32(1);
      const __m512i keepLimit = _mm512_set1_epi32(4 * Ditherer::kKeep + 1);
      // Per half of a register's eight rows: a row's r g pair and its b 0
      // pair from the pixels' words, and a row's value from eight 32-bit
      // lanes, over its four lanes.
      const __m512i rgOf[2] = {lanesOf([](int i) { return 2 * (i / 4); }), lanesOf([](int i) { return 8 + 2 * (i / 4); })};
      const __m512i bOf[2] = {lanesOf([](int i) { return 2 * (i / 4) + 1; }),
                              lanesOf([](int i) { return 8 + 2 * (i / 4) + 1; })};
      const __m512i rowOf[2] = {lanesOf([](int i) { return i / 4; }), lanesOf([](int i) { return 4 + i / 4; })};
      // The rows' r g and b entry pairs, row k at 32-bit lanes 2k and 2k + 1.
      const __m512i pairs = lanesOf([](int i) { return (i & 1) ? 16 + i / 2 : i / 2; });
      const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
      const std::uint8_t* const last = frame.data + frame.pixels() * 3;
      // Four rows' 16 bytes of a tile member in one register.
      auto tiles4 = [&](const Tile* const* t, auto member) VIDLARK_AVX512_INLINE {
        auto at = [&](int i) { return _mm_load_si128(reinterpret_cast<const __m128i*>(t[i]->*member)); };
        return _mm512_inserti32x4(
            _mm512_inserti32x4(_mm512_inserti32x4(_mm512_castsi128_si512(at(0)), at(1), 1), at(2), 2), at(3), 3);
      };
      auto toEight = [&](const Row* r, __m128i Row::*m) VIDLARK_AVX512_INLINE {
        alignas(64) std::int64_t q[8];
        for (int k = 0; k < 8; ++k) q[k] = _mm_cvtsi128_si64(r[k].*m);
        return _mm512_load_si512(q);
      };
      auto toRows = [&](Row* r, __m128i Row::*m, __m512i v) VIDLARK_AVX512_INLINE {
        alignas(64) std::int64_t q[8];
        _mm512_store_si512(q, v);
        for (int k = 0; k < 8; ++k) r[k].*m = _mm_cvtsi64_si128(q[k]);
      };

      for (; y + kRows <= frame.height; y += kRows) {
        Row r[kRows];
        std::size_t x = startRows(frame, dst, y, steps, r);
        // The rows' pixels for the vector loop, four steps of four rows at a
        // time: a row's four pixels as words, the four rows' words
        // transposed into the four steps'.
        for (std::size_t s = kSpan; s < w; s += 4)
          for (int j = 0; j < kRows; j += 4) {
            const std::uint8_t* p[4];
            for (int i = 0; i < 4; ++i) p[i] = r[j + i].src + (s - 2 * (j + i)) * 3;
            std::uint8_t* const to = pixels + s * 64 + 4 * j;
            if (p[3] + 16 <= last) {  // the rows above start earlier in the frame
              __m128i v[4];
              for (int i = 0; i < 4; ++i)
                v[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p[i])), spread);
              const __m128i t0 = _mm_unpacklo_epi32(v[0], v[1]), t1 = _mm_unpacklo_epi32(v[2], v[3]);
              const __m128i t2 = _mm_unpackhi_epi32(v[0], v[1]), t3 = _mm_unpackhi_epi32(v[2], v[3]);
              _mm_store_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi64(t0, t1));
              _mm_store_si128(reinterpret_cast<__m128i*>(to + 64), _mm_unpackhi_epi64(t0, t1));
              _mm_store_si128(reinterpret_cast<__m128i*>(to + 128), _mm_unpacklo_epi64(t2, t3));
              _mm_store_si128(reinterpret_cast<__m128i*>(to + 192), _mm_unpackhi_epi64(t2, t3));
            } else {
              for (std::size_t t = 0; t < 4 && s + t < w; ++t)
                for (int i = 0; i < 4; ++i) std::memcpy(to + 64 * t + 4 * i, p[i] + 3 * t, 3);
            }
          }
        if constexpr (previous)
          for (int k = 0; k < kRows; ++k)
            for (std::size_t s = kSpan; s < w; ++s) indices[s * 16 + k] = r[k].dst[s - 2 * k];

        __m512i right[2], prev[2], here[2], done[2], left[2];
        for (int o = 0; o < 2; ++o) {
          right[o] = toEight(r + 8 * o, &Row::right);
          prev[o] = toEight(r + 8 * o, &Row::prev);
          here[o] = toEight(r + 8 * o, &Row::here);
          left[o] = _mm512_castsi256_si512(_mm256_setr_epi32(r[8 * o].left, r[8 * o + 1].left, r[8 * o + 2].left,
                                                             r[8 * o + 3].left, r[8 * o + 4].left, r[8 * o + 5].left,
                                                             r[8 * o + 6].left, r[8 * o + 7].left));
        }
        // What each row finished the step before, as the row below reads it:
        // row k's is slot x - 2k - 2 of buffer (k + 1) & 1; the last row's is
        // never read from here.
        {
          alignas(64) std::int64_t q[kRows];
          for (int k = 0; k < kRows - 1; ++k) std::memcpy(&q[k], buffer[(k + 1) & 1] + (x - 2 * k - 2) * 4, 8);
          q[kRows - 1] = 0;
          done[0] = _mm512_load_si512(q);
          done[1] = _mm512_load_si512(q + 8);
        }
        // y is a multiple of sixteen, so y % 6 is 0, 4 or 2: the rows span
        // three or four bands, row k in the group's band (k + y % 6) / 6.
        static_assert(kRows == 16);
        const int offset = y % 6;
        const Tile* tiles[4];
        std::uint32_t* marks[4];
        for (int b = 0; b < 4; ++b) {
          const int k = std::clamp(6 * b - offset, 0, kRows - 1);
          tiles[b] = r[k].tiles;
          marks[b] = r[k].marks;
        }
        auto loop = [&](auto Offset) VIDLARK_AVX512_INLINE {
          constexpr int offset = decltype(Offset)::value;
          constexpr auto bandOf = [](int k) { return (k + offset) / 6; };
          constexpr int bands = bandOf(kRows - 1) + 1;
          // A band's window holds columns x - 2f - 15 to x - 2f, f its first
          // row here: row k's column is at lane 15 - 2 (k - f).
          constexpr auto firstOf = [](int b) { return std::max(0, 6 * b - offset); };
          constexpr auto laneOf = [firstOf, bandOf](int k) { return 15 - 2 * (k - firstOf(bandOf(k))); };
          // The lanes of band b's window that register o's rows mark.
          constexpr auto markedBy = [bandOf, laneOf](int o, int b) {
            unsigned m = 0;
            for (int i = 0; i < 8; ++i)
              if (bandOf(8 * o + i) == b) m |= 1u << laneOf(8 * o + i);
            return static_cast<__mmask16>(m);
          };
          // Per register of eight rows: its rows' lanes in the windows of
          // its first and last row's bands (lanes 16 on), and for each band
          // from which of its rows each lane of the band's window is marked.
          __m512i nearOf[2];
          __m512i markFrom[2][4];
          for (int o = 0; o < 2; ++o) {
            nearOf[o] = lanesOf([&](int i) {
              const int k = 8 * o + (i & 7);
              return laneOf(k) + (bandOf(k) != bandOf(8 * o) ? 16 : 0);
            });
            for (int b = 0; b < 4; ++b) {
              alignas(64) std::int32_t from[16] = {};
              for (int i = 0; i < 8; ++i)
                if (bandOf(8 * o + i) == b) from[laneOf(8 * o + i)] = i;
              markFrom[o][b] = _mm512_load_si512(from);
            }
          }
          // A window's first column, which starts up to 13 columns before
          // column 0.
          auto windowAt = [&](int b) VIDLARK_AVX512_INLINE {
            return marks[b] + (static_cast<std::ptrdiff_t>(x) - 2 * firstOf(b) - 15);
          };
          static_assert(2 * (kRows - 2) + 15 - static_cast<int>(kSpan) <= static_cast<int>(kMarksBefore));
          __m512i window[4];
#pragma GCC unroll 4
          for (int b = 0; b < bands; ++b) window[b] = _mm512_loadu_si512(windowAt(b));
          const std::int16_t* even = buffer[0] + x * 4;
          const std::uint32_t* tileAt = tileAt_.data() + x;
          for (; x < w; ++x, even += 4, ++tileAt) {
            // The band's entries around each row's pixel: its window's three
            // columns around the pixel's.
            __m512i around[4];
#pragma GCC unroll 4
            for (int b = 0; b < bands; ++b) {
              const int entering = static_cast<int>(windowAt(b)[16]);
              const __m512i next = _mm512_alignr_epi32(_mm512_set1_epi32(entering), window[b], 1);
              const __m512i before = _mm512_alignr_epi32(window[b], window[b], 15);
              around[b] = _mm512_ternarylogic_epi32(window[b], next, before, 0xfe);
            }
            std::int64_t above;
            std::memcpy(&above, even, 8);
            // Both registers' steps side by side, stage by stage, so that
            // their chains overlap in the core. Row 0's error from above
            // comes from the group above (its last row wrote the even rows'
            // buffer), each other row's from the row above's done of the
            // step before.
            const __m512i in[2] = {_mm512_alignr_epi64(done[0], _mm512_set1_epi64(above), 7),
                                   _mm512_alignr_epi64(done[1], done[0], 7)};
            __m512i v[2], near[2], own[2];
#pragma GCC unroll 2
            for (int o = 0; o < 2; ++o) {
              const __m512i px =
                  _mm512_cvtepu8_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(pixels + x * 64 + 32 * o)));
              v[o] = _mm512_add_epi16(px, _mm512_srai_epi16(_mm512_add_epi16(in[o], right[o]), 4));
              v[o] = _mm512_min_epi16(_mm512_max_epi16(v[o], zero), top);
              near[o] = _mm512_permutex2var_epi32(around[bandOf(8 * o)], nearOf[o], around[bandOf(8 * o + 7)]);
              if constexpr (previous)
                own[o] = _mm512_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(indices + x * 16 + 8 * o)));
            }
            // Per quarter q (register q / 2, its rows 4 (q % 2) to 4 (q % 2) + 3).
            __m512i rg[4], be[4], rules[4], rulesNearest[4], dist4[4], key[4], best[4];
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q) {
              const int o = q / 2, h = q % 2;
              const Tile* t[4];
#pragma GCC unroll 4
              for (int i = 0; i < 4; ++i) {
                const int k = 4 * q + i;
                t[i] = reinterpret_cast<const Tile*>(reinterpret_cast<const char*>(tiles[bandOf(k)]) + tileAt[-2 * k]);
              }
              rg[q] = tiles4(t, &Tile::rg);
              be[q] = tiles4(t, &Tile::be);
              const __m512i entry = _mm512_srli_epi32(be[q], 16);
              // The rules' ranks, which do not wait for the pixel: its own of
              // the frame before 0, its left neighbour's 4, one its band has
              // around it 8, none 28; the lane in the low bits.
              __mmask16 hasBit = 0xffff;
              if constexpr (!small) hasBit = _mm512_cmplt_epu32_mask(entry, _mm512_set1_epi32(32));
              const __mmask16 byLeft = hasBit & _mm512_cmpeq_epi32_mask(entry, _mm512_permutexvar_epi32(rowOf[h], left[o]));
              const __mmask16 byNear = hasBit & _mm512_test_epi32_mask(
                                                    _mm512_srlv_epi32(_mm512_permutexvar_epi32(rowOf[h], near[o]), entry), one);
              __m512i rank = _mm512_set1_epi32(28);
              rank = _mm512_mask_mov_epi32(rank, byNear, _mm512_set1_epi32(8));
              rank = _mm512_mask_mov_epi32(rank, byLeft, _mm512_set1_epi32(4));
              if constexpr (previous) {
                const __mmask16 byOwn = hasBit & _mm512_cmpeq_epi32_mask(entry, _mm512_permutexvar_epi32(rowOf[h], own[o]));
                rank = _mm512_mask_mov_epi32(rank, byOwn, zero);
              }
              rules[q] = _mm512_or_si512(rank, lane);
              // The nearest lane's: the nearest itself ranks 12.
              rulesNearest[q] = _mm512_or_si512(_mm512_min_epu32(rank, _mm512_set1_epi32(12)), lane);
              const __m512i drg = _mm512_sub_epi16(_mm512_permutexvar_epi32(rgOf[h], v[o]), rg[q]);
              const __m512i db = _mm512_sub_epi16(_mm512_and_si512(_mm512_permutexvar_epi32(bOf[h], v[o]), lowWord),
                                                  _mm512_and_si512(be[q], lowWord));
              dist4[q] = _mm512_slli_epi32(_mm512_add_epi32(_mm512_madd_epi16(drg, drg), _mm512_madd_epi16(db, db)), 2);
              key[q] = _mm512_or_si512(dist4[q], lane);
            }
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q) {
              best[q] = _mm512_min_epu32(key[q], _mm512_shuffle_epi32(key[q], _MM_PERM_BADC));
              best[q] = _mm512_min_epu32(best[q], _mm512_shuffle_epi32(best[q], _MM_PERM_CDAB));
            }
            __m512i shownRG[4], shownBE[4];
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q) {
              // Within kKeep of the nearest (4 dist < 4 (nearest + kKeep + 1)
              // less the nearest's lane, which is below 4): the rules' rank,
              // else 28; the nearest lane at most 12. The masks that do not
              // wait for allowed first.
              const __mmask16 allowed = _mm512_cmpgt_epi32_mask(_mm512_add_epi32(best[q], keepLimit), dist4[q]);
              const __mmask16 nearest = _mm512_cmpeq_epi32_mask(key[q], best[q]);
              const __m512i none = _mm512_mask_mov_epi32(_mm512_or_si512(_mm512_set1_epi32(28), lane), nearest,
                                                         _mm512_or_si512(_mm512_set1_epi32(12), lane));
              const __m512i some = _mm512_mask_mov_epi32(rules[q], nearest, rulesNearest[q]);
              const __m512i rank = _mm512_mask_mov_epi32(none, allowed, some);
              __m512i least = _mm512_min_epu32(rank, _mm512_shuffle_epi32(rank, _MM_PERM_BADC));
              least = _mm512_min_epu32(least, _mm512_shuffle_epi32(least, _MM_PERM_CDAB));
              const __mmask16 taken = _mm512_cmpeq_epi32_mask(rank, least);
              shownRG[q] = _mm512_maskz_compress_epi32(taken, rg[q]);
              shownBE[q] = _mm512_maskz_compress_epi32(taken, be[q]);
            }
            __m512i bits[2];
#pragma GCC unroll 2
            for (int o = 0; o < 2; ++o) {
              // The eight rows' r g pairs in lanes 0-7, b entry pairs in lanes 16-23.
              const __m512i rgs = _mm512_inserti32x4(shownRG[2 * o], _mm512_castsi512_si128(shownRG[2 * o + 1]), 1);
              const __m512i bes = _mm512_inserti32x4(shownBE[2 * o], _mm512_castsi512_si128(shownBE[2 * o + 1]), 1);
              const __m512i shown = _mm512_permutex2var_epi32(rgs, pairs, bes);
              const __m512i taken = _mm512_srli_epi32(bes, 16);  // lanes 0-7: the rows' entries
              _mm_storel_epi64(reinterpret_cast<__m128i*>(indices + x * 16 + 8 * o), _mm512_cvtepi32_epi8(taken));
              left[o] = taken;
              bits[o] = _mm512_sllv_epi32(one, taken);
              const __m512i err = _mm512_sub_epi16(v[o], shown);
              const __m512i d = _mm512_srai_epi16(
                  _mm512_add_epi16(_mm512_add_epi16(_mm512_slli_epi16(err, 3), _mm512_slli_epi16(err, 2)),
                                   _mm512_add_epi16(err, bias)),
                  4);
              right[o] = _mm512_sub_epi16(_mm512_slli_epi16(d, 3), d);
              // Row k's error for slot x - 2k - 1, which row k + 1 reads next
              // step; the last row's for the group below.
              done[o] = _mm512_add_epi16(prev[o], _mm512_add_epi16(_mm512_slli_epi16(d, 1), d));
              prev[o] = _mm512_add_epi16(here[o], _mm512_add_epi16(_mm512_slli_epi16(d, 2), d));
              here[o] = _mm512_add_epi16(d, bias);
            }
            _mm_storeh_pd(reinterpret_cast<double*>(buffer[0] + (x - 2 * (kRows - 1) - 1) * 4),
                          _mm_castsi128_pd(_mm512_extracti32x4_epi32(done[1], 3)));
            // Each row's mark in its band's window; then the windows move a
            // column on, the leaving column into memory.
            forEach<bands>([&](auto B) VIDLARK_AVX512_INLINE {
              constexpr int b = decltype(B)::value;
              forEach<2>([&](auto O) VIDLARK_AVX512_INLINE {
                constexpr int o = decltype(O)::value;
                if constexpr (markedBy(o, b) != 0)
                  window[b] = _mm512_or_si512(window[b],
                                              _mm512_maskz_permutexvar_epi32(markedBy(o, b), markFrom[o][b], bits[o]));
              });
              *windowAt(b) = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(window[b])));
              window[b] = _mm512_alignr_epi32(_mm512_set1_epi32(static_cast<int>(windowAt(b)[16])), window[b], 1);
            });
          }
#pragma GCC unroll 4
          for (int b = 0; b < bands; ++b) _mm512_storeu_si512(windowAt(b), window[b]);
        };
        if (offset == 0)
          loop(std::integral_constant<int, 0>{});
        else if (offset == 2)
          loop(std::integral_constant<int, 2>{});
        else
          loop(std::integral_constant<int, 4>{});
        // Every row's last done where the row below reads it: row k's of step
        // x - 1 is slot x - 2k - 2 of buffer (k + 1) & 1.
        {
          alignas(64) std::int64_t q[kRows];
          _mm512_store_si512(q, done[0]);
          _mm512_store_si512(q + 8, done[1]);
          for (int k = 0; k < kRows; ++k) std::memcpy(buffer[(k + 1) & 1] + (x - 2 * k - 2) * 4, &q[k], 8);
        }
        for (int o = 0; o < 2; ++o) {
          toRows(r + 8 * o, &Row::right, right[o]);
          toRows(r + 8 * o, &Row::prev, prev[o]);
          toRows(r + 8 * o, &Row::here, here[o]);
        }
        // The indices into the rows, eight columns at a time where a row's
        // eight steps' bytes can be read whole.
        for (int k = 0; k < kRows; ++k) {
          const __m512i pick = _mm512_castsi128_si512(_mm_add_epi8(
              _mm_setr_epi8(0, 16, 32, 48, 64, 80, 96, 112, 0, 0, 0, 0, 0, 0, 0, 0), _mm_set1_epi8(static_cast<char>(k))));
          const std::size_t end = w - 2 * k;
          std::size_t c = kSpan - 2 * k;
          for (; c + 8 <= end; c += 8) {
            const std::uint8_t* from = indices + (c + 2 * k) * 16;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(r[k].dst + c),
                             _mm512_castsi512_si128(_mm512_permutex2var_epi8(
                                 _mm512_loadu_si512(from), pick, _mm512_loadu_si512(from + 64))));
          }
          for (; c < end; ++c) r[k].dst[c] = indices[(c + 2 * k) * 16 + k];
          r[k].left = S::leftOf(r[k].dst[end - 1]);
        }
        finishRows(x, steps, r);
      }
    };
    byChoices(previous_, size_ <= 32, run);
  }
  // The rows left over, and every row of a narrow frame.
  runSse2(frame, dst, y);
}

#undef VIDLARK_AVX512_INLINE
#undef VIDLARK_AVX512
#pragma GCC pop_options
#endif
#endif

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
    case Path::avx512: {
#ifdef VIDLARK_DITHER_AVX512
      static const bool avx512 = [] {
        if (!runs(Path::avx2)) return false;
        // The system saves the mask and upper vector registers too (XCR0 bits 5 to 7).
        unsigned lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        if ((lo & 0xe6) != 0xe6) return false;
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
        const unsigned need = bit_AVX512F | bit_AVX512DQ | bit_AVX512BW | bit_AVX512VL;
        return (b & need) == need && (c & bit_AVX512VBMI) != 0;
      }();
      return avx512;
#else
      return false;
#endif
    }
  }
  return false;
}

Status Ditherer::map(const RgbView& frame, const Palette& palette, std::span<std::uint8_t> out, bool previous) {
  const Path path = runs(Path::avx512) ? Path::avx512
                    : runs(Path::avx2) ? Path::avx2
                    : runs(Path::sse2) ? Path::sse2
                                       : Path::portable;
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
#ifdef VIDLARK_DITHER_AVX512
  if (path == Path::avx512) {
    chooseTilesAvx2(frame, before);
    runAvx512(frame, out.data());
    return {};
  }
#endif
#ifdef VIDLARK_DITHER_AVX2
  if (path == Path::avx2) {
    chooseTilesAvx2(frame, before);
    runAvx2(frame, out.data());
    return {};
  }
#endif
  chooseTiles(frame, before, path != Path::portable);
#ifdef VIDLARK_DITHER_SSE2
  if (path == Path::sse2) {
    runSse2(frame, out.data());
    return {};
  }
#endif
  runPortable(frame, out.data());
  return {};
}

Status Ditherer::mapPortable(const RgbView& frame, const Palette& palette, std::span<std::uint8_t> out,
                             bool previous) {
  return mapOn(Path::portable, frame, palette, out, previous);
}

}  // namespace vidlark::sixel
