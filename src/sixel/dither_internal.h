// What the mapping's paths share: its constants, the rule that picks a
// pixel's entry among its tile's, the error's diffusion, and what a path's
// rows read and write. Included by dither.cpp and the files built for one
// instruction set each (dither_sse2.cpp, dither_avx2.cpp).
//
// Everything here has internal linkage. Each file is compiled with its own
// instruction-set flags, and an inline function with external linkage would
// be emitted in several of them and merged by the linker into one copy, which
// might then be the AVX2 file's, run by a processor without AVX2.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "sixel/dither.h"

#if defined(__x86_64__) || defined(__i386__)
#define VIDLARK_DITHER_SSE2 1
// Not for 64-bit Windows, where GCC does not align the stack for the 32-byte
// registers it may spill.
#if !defined(_WIN64)
#define VIDLARK_DITHER_AVX2 1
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
// empty.
constexpr std::size_t kMarksBefore = 1;
// Past any squared distance between two colours (3 * 255 * 255).
constexpr std::int32_t kFarther = 1 << 18;
// The pixels of a tile.
constexpr int kTilePixels = 6 * Ditherer::kTileWidth;

inline int clampLevel(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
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
inline int leftBit(int idx) { return idx < 32 ? idx : kNoLeft; }
inline std::uint32_t markOf(int idx) { return idx < 32 ? std::uint32_t{1} << idx : 0; }

// The band's entries around column x (marks points at column 0 of the band's
// row of marks, cleared before its top row). On the top row that is at most
// the pixel's left neighbour's entry, which the left rule has already
// weighed, so near adds nothing there.
inline std::uint32_t nearOf(const std::uint32_t* marks, std::size_t x) {
  return marks[x - 1] | marks[x] | marks[x + 1];
}
inline void mark(std::uint32_t* marks, std::size_t x, std::uint32_t bit) { marks[x] |= bit; }

// One pixel's error passed on, for any lanes of 16-bit levels: a plain int, or
// a vector register with one pixel's red, green and blue in each four lanes.
// Ops has add(a, b), sub(a, b), shl<n>(a) and sar<n>(a) for V. err is the pixel's level
// less its entry's; bias holds kBias in every lane of a colour. right becomes
// what the next pixel receives (7/16 of d), here and prev the row below's
// slots under the pixel and before it, each started at kBias; returns the
// slot before the pixel's left neighbour, which gets nothing more.
template <typename Ops, typename V>
__attribute__((always_inline)) inline V diffuse(V err, V bias, V& right, V& prev, V& here) {
  // d = (13 err + 8) >> 4; d * 3 and 5 each one add from those before, and
  // d * 7, which the next pixel waits for, in two steps from d.
  const V d = Ops::template sar<4>(
      Ops::add(Ops::add(Ops::template shl<3>(err), Ops::template shl<2>(err)), Ops::add(err, bias)));
  const V d2 = Ops::add(d, d);
  const V d3 = Ops::add(d2, d);
  const V d5 = Ops::add(d3, d2);
  right = Ops::sub(Ops::template shl<3>(d), d);
  const V done = Ops::add(prev, d3);
  prev = Ops::add(here, d5);
  here = Ops::add(d, bias);
  return done;
}

// The plain lanes of diffuse: one channel in an int.
struct IntOps {
  static int add(int a, int b) { return a + b; }
  static int sub(int a, int b) { return a - b; }
  template <int N>
  static int shl(int a) {
    return a * (1 << N);
  }
  template <int N>
  static int sar(int a) {
    return a >> N;
  }
};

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

}  // namespace

/// What a path's rows read and write of a Ditherer, for one frame
/// (Ditherer::rowsOf). Pointers into the Ditherer's buffers.
struct DitherRows {
  const std::uint8_t* src;  // the frame's pixels, 3 bytes each
  std::size_t width;
  int height;
  std::uint8_t* dst;                 // one index per pixel; with previous, the frame before's
  const Ditherer::Tile* tiles;       // per band, tilesAcross each
  std::size_t tilesAcross;
  const std::uint32_t* tileAt;       // per column: the byte offset of its tile in a band's row of tiles
  const std::int16_t (*lanes)[4];    // r, g, b, 0 per entry as shown
  std::int16_t* errors[2];           // slot 0 of the two rows of error from above
  std::uint32_t* marks;              // four rows (bands by their number mod 4) of marksLength
  std::size_t marksLength;
  bool previous;
  bool small;  // every entry below 32, so with a bit in the marks
};

namespace {
// The tiles of the band that holds row y.
inline const Ditherer::Tile* tileRow(const DitherRows& rows, int y) {
  return rows.tiles + static_cast<std::size_t>(y / 6) * rows.tilesAcross;
}
// Column 0 of a band's row of marks, cleared first on request. Columns are
// processed top to bottom in every path (a row runs at least two pixels
// behind the row above), so at most two bands are in flight.
inline std::uint32_t* bandMarks(const DitherRows& rows, int band, bool clear) {
  std::uint32_t* row = rows.marks + static_cast<std::size_t>(band & 3) * rows.marksLength;
  if (clear)
    for (std::size_t i = 0; i < rows.marksLength; ++i) row[i] = 0;
  return row + kMarksBefore;
}
// The tile of column x in a band's row of tiles.
inline const Ditherer::Tile& tileOf(const DitherRows& rows, const Ditherer::Tile* band, std::size_t x) {
  return *reinterpret_cast<const Ditherer::Tile*>(reinterpret_cast<const char*>(band) + rows.tileAt[x]);
}
}  // namespace

}  // namespace vidlark::sixel
