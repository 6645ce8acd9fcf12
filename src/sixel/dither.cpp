#include "sixel/dither.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define VIDLARK_DITHER_SSE2 1
#include <cpuid.h>
#include <emmintrin.h>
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
// Coordinate of the padding entries of the grouped palette.
constexpr std::int16_t kFar = 1000;
// The left neighbour when there is none, or one that cannot be kept: a bit of
// the cell word that is always clear.
constexpr int kNoLeft = 62;

inline int clampLevel(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline int damp(int err) { return (err * 13 + 8) >> 4; }
inline std::size_t cellOf(int r, int g, int b) {
  return (static_cast<std::size_t>(r >> kCellShift) << (2 * kCellBits)) |
         (static_cast<std::size_t>(g >> kCellShift) << kCellBits) | static_cast<std::size_t>(b >> kCellShift);
}
// A cell's answer in one word: bits 0-31 the keep mask, 32-39 the nearest
// entry, bit 63 set once measured (so an unmeasured cell reads as zero).
constexpr std::uint64_t kMeasured = std::uint64_t{1} << 63;
inline std::uint64_t cellWord(std::uint32_t keep, int nearest) {
  return kMeasured | (static_cast<std::uint64_t>(nearest) << 32) | keep;
}
// The entry a pixel takes: its own in the frame before if the cell allows it
// (before is below 32, or kNoLeft), else its left neighbour's (the same
// way), else the lowest entry in near (the band's entries around the pixel)
// that the cell allows, else the nearest.
// Without branches: which rule wins changes from pixel to pixel, and a
// mispredicted branch stalls the row's chain of dependent steps.
inline int choose(std::uint64_t word, int left, int before, std::uint32_t near) {
  const std::uint32_t both = static_cast<std::uint32_t>(word) & near;
  const int nearest = static_cast<int>((word >> 32) & 0xff);
  // countr_zero of 0 is 32, past every entry that can be kept.
  const int lowest = std::countr_zero(both);
  const int bandMask = -static_cast<int>(both != 0);
  const int band = (lowest & bandMask) | (nearest & ~bandMask);
  const int leftMask = -static_cast<int>((word >> left) & 1);
  const int kept = (left & leftMask) | (band & ~leftMask);
  const int beforeMask = -static_cast<int>((word >> before) & 1);
  return (before & beforeMask) | (kept & ~beforeMask);
}
inline int leftBit(int idx) { return idx < 32 ? idx : kNoLeft; }
inline std::uint32_t markOf(int idx) { return idx < 32 ? std::uint32_t{1} << idx : 0; }
// The band's entries around column x (marks points at column 0): nothing on
// a band's top row, which starts the band afresh.
inline std::uint32_t nearOf(const std::uint32_t* marks, std::size_t x, bool top) {
  return top ? 0 : marks[x - 1] | marks[x] | marks[x + 1];
}
// Records idx at column x; a band's top row replaces what the band above left.
inline void mark(std::uint32_t* marks, std::size_t x, bool top, int idx) {
  marks[x] = (top ? 0 : marks[x]) | markOf(idx);
}

}  // namespace

void Ditherer::fillPortable(std::size_t cell) {
  constexpr int kHalf = 1 << (kCellShift - 1);
  const int r = static_cast<int>(cell >> (2 * kCellBits)) << kCellShift | kHalf;
  const int g = static_cast<int>((cell >> kCellBits) & ((1u << kCellBits) - 1)) << kCellShift | kHalf;
  const int b = static_cast<int>(cell & ((1u << kCellBits) - 1)) << kCellShift | kHalf;
  std::int32_t dist[kMaxPaletteSize];
  for (int i = 0; i < size_; ++i) {
    const std::int32_t dr = r - shown_[0][i], dg = g - shown_[1][i], db = b - shown_[2][i];
    dist[i] = dr * dr + dg * dg + db * db;
  }
  int best = 0;
  for (int i = 1; i < size_; ++i)
    if (dist[i] < dist[best]) best = i;
  std::uint32_t keep = 0;
  const std::int32_t limit = dist[best] + kKeep;
  for (int i = 0; i < std::min(size_, 32); ++i)
    if (dist[i] <= limit) keep |= std::uint32_t{1} << i;
  cells_[cell] = cellWord(keep, best);
  filled_[filledCount_++] = static_cast<std::uint16_t>(cell);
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
  // Only the cells the last frame measured are cleared: a frame measures a
  // few thousand, and clearing all 256 KiB would push the frame and the
  // other stages' tables out of the cache.
  if (cells_.size() != kCells) {
    cells_.assign(kCells, 0);
    filled_.resize(kCells);
    filledCount_ = 0;
  }
  for (std::size_t i = 0; i < filledCount_; ++i) cells_[filled_[i]] = 0;
  filledCount_ = 0;
  // Columns are processed top to bottom in both paths (a row runs at least two
  // pixels behind the row above), so one row of marks serves every band.
  if (marks_.size() < static_cast<std::size_t>(frame.width) + 2) marks_.resize(static_cast<std::size_t>(frame.width) + 2);
  std::fill(marks_.begin(), marks_.end(), 0);
  // Two rows of four lanes per pixel plus one slot of padding on each side.
  const std::size_t rowLen = (static_cast<std::size_t>(frame.width) + 2) * 4;
  if (errors_.size() < 2 * rowLen) errors_.resize(2 * rowLen);
  std::int16_t* first = errors_.data() + 4;
  for (std::size_t x = 0; x < static_cast<std::size_t>(frame.width); ++x) {
    first[x * 4] = first[x * 4 + 1] = first[x * 4 + 2] = kBias;
    first[x * 4 + 3] = 0;
  }
  return {};
}

void Ditherer::runPortable(const RgbView& frame, std::uint8_t* dst) {
  const std::size_t w = static_cast<std::size_t>(frame.width);
  const std::size_t rowLen = (w + 2) * 4;
  std::int16_t* cur = errors_.data() + 4;
  std::int16_t* next = cur + rowLen;
  const std::uint8_t* src = frame.data;
  std::uint32_t* marks = marks_.data() + 1;
  for (int y = 0; y < frame.height; ++y) {
    const bool top = y % 6 == 0;
    int rightR = 0, rightG = 0, rightB = 0;
    int prevR = kBias, prevG = kBias, prevB = kBias;  // slot x - 1 of the next row, before this pixel's share
    int hereR = kBias, hereG = kBias, hereB = kBias;  // slot x, before this pixel's share
    int left = kNoLeft;
    for (std::size_t x = 0; x < w; ++x, src += 3) {
      const std::int16_t* e = cur + x * 4;
      const int r = clampLevel(src[0] + ((e[0] + rightR) >> 4));
      const int g = clampLevel(src[1] + ((e[1] + rightG) >> 4));
      const int b = clampLevel(src[2] + ((e[2] + rightB) >> 4));
      const std::size_t cell = cellOf(r, g, b);
      if (cells_[cell] == 0) fillPortable(cell);
      const int idx = choose(cells_[cell], left, previous_ ? leftBit(dst[x]) : kNoLeft, nearOf(marks, x, top));
      mark(marks, x, top, idx);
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
}  // namespace

// fillPortable four entries at a time: pmaddwd squares and adds the red and
// green differences, then the blue ones. The smallest (distance << 8 | index)
// is the nearest entry with the lowest index among equals.
void Ditherer::fill(std::size_t cell) {
  constexpr int kHalf = 1 << (kCellShift - 1);
  const int r = static_cast<int>(cell >> (2 * kCellBits)) << kCellShift | kHalf;
  const int g = static_cast<int>((cell >> kCellBits) & ((1u << kCellBits) - 1)) << kCellShift | kHalf;
  const int b = static_cast<int>(cell & ((1u << kCellBits) - 1)) << kCellShift | kHalf;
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
  const int key = _mm_cvtsi128_si32(best);
  const __m128i limit = _mm_set1_epi32((key >> 8) + kKeep + 1);
  std::uint32_t keep = 0;
  for (int i = 0; i < std::min(groups, 8); ++i)
    keep |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(dist[i], limit)))) << (4 * i);
  cells_[cell] = cellWord(keep, key & 0xff);
  filled_[filledCount_++] = static_cast<std::uint16_t>(cell);
}

// The same steps on one SSE2 register per pixel: lanes r, g, b and a lane 3
// that stays zero (upper lanes zero too).
struct Ditherer::Row {
  const std::uint8_t* src;
  const std::int16_t* in;
  std::int16_t* out;
  std::uint8_t* dst;
  __m128i right, prev, here;
  int left;
  bool top;  // the first row of a band

  void begin(const std::uint8_t* s, const std::int16_t* i, std::int16_t* o, std::uint8_t* d, __m128i bias, int y) {
    top = y % 6 == 0;
    src = s;
    in = i;
    out = o;
    dst = d;
    right = _mm_setzero_si128();
    prev = here = bias;
    left = kNoLeft;
  }
};

void Ditherer::runSse2(const RgbView& frame, std::uint8_t* dst) {
  const std::size_t w = static_cast<std::size_t>(frame.width);
  const std::size_t rowLen = (w + 2) * 4;
  std::int16_t* rows[2] = {errors_.data() + 4, errors_.data() + 4 + rowLen};
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi16(255);
  const __m128i bias = _mm_setr_epi16(kBias, kBias, kBias, 0, 0, 0, 0, 0);
  const __m128i cellWeights = _mm_setr_epi16(1 << (2 * kCellBits), 1 << kCellBits, 1, 0, 0, 0, 0, 0);
  std::uint64_t* cellTable = cells_.data();
  std::uint32_t* marks = marks_.data() + 1;
  const bool previous = previous_;
  const std::int16_t(*lanes)[4] = lanes_;
  const std::uint8_t* const end = frame.data + frame.pixels() * 3;

  // One pixel of one row; inlined twice so that two rows' chains overlap.
  auto step = [&](Row& row, std::size_t x) __attribute__((always_inline)) {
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
    v = _mm_min_epi16(_mm_max_epi16(v, zero), top);
    const __m128i c = _mm_madd_epi16(_mm_srli_epi16(v, kCellShift), cellWeights);
    const std::size_t cell =
        static_cast<std::size_t>(_mm_cvtsi128_si32(c) + _mm_cvtsi128_si32(_mm_srli_si128(c, 4)));
    if (cellTable[cell] == 0) [[unlikely]] fill(cell);
    const int idx = choose(cellTable[cell], row.left, previous ? leftBit(row.dst[x]) : kNoLeft, nearOf(marks, x, row.top));
    mark(marks, x, row.top, idx);
    row.left = leftBit(idx);
    row.dst[x] = static_cast<std::uint8_t>(idx);
    const __m128i err = _mm_sub_epi16(v, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lanes[idx])));
    // d = (err * 13 + 8) >> 4, and the shares d * 7, 3, 5, in shifts and adds.
    const __m128i d = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(err, 3), _mm_slli_epi16(err, 2)), _mm_add_epi16(err, bias)), 4);
    row.right = _mm_sub_epi16(_mm_slli_epi16(d, 3), d);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row.out + (x - 1) * 4),
                     _mm_add_epi16(row.prev, _mm_add_epi16(_mm_slli_epi16(d, 1), d)));
    row.prev = _mm_add_epi16(row.here, _mm_add_epi16(_mm_slli_epi16(d, 2), d));
    row.here = _mm_add_epi16(d, bias);
  };
  auto finish = [&](Row& row) { _mm_storel_epi64(reinterpret_cast<__m128i*>(row.out + (w - 1) * 4), row.prev); };

  // Two rows in one register: lanes 0-3 the upper row at pixel x, lanes 4-7
  // the lower row at pixel x - 2, whose received error the upper row's pixels
  // up to x - 1 have completed. The lower row writes its error over the slots
  // the upper row has already read.
  const __m128i cellWeights2 = _mm_unpacklo_epi64(cellWeights, cellWeights);
  const __m128i bias2 = _mm_unpacklo_epi64(bias, bias);
  auto pair = [&](Row& upper, Row& lower, __m128i& right, __m128i& prev, __m128i& here, std::size_t x)
      __attribute__((always_inline)) {
    const std::size_t xl = x - 2;
    std::uint32_t wu, wl;
    // The fourth byte is the next pixel's red (never past the frame: this is
    // not its last pixel). It is left in lanes 3 and 7, whose values nothing
    // reads: their cell weight is 0, and they stay within -2048..2047 because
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
    __m128i c = _mm_madd_epi16(_mm_srli_epi16(v, kCellShift), cellWeights2);
    c = _mm_add_epi32(c, _mm_shuffle_epi32(c, _MM_SHUFFLE(2, 3, 0, 1)));
    const std::size_t cellU = static_cast<std::uint32_t>(_mm_cvtsi128_si32(c));
    const std::size_t cellL = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(c, c)));
    if (cellTable[cellU] == 0) [[unlikely]] fill(cellU);
    if (cellTable[cellL] == 0) [[unlikely]] fill(cellL);
    // The upper row is two columns ahead: the lower one's neighbourhood,
    // columns xl - 1 to xl + 1, is complete.
    const int iu = choose(cellTable[cellU], upper.left, previous ? leftBit(upper.dst[x]) : kNoLeft,
                          nearOf(marks, x, upper.top));
    mark(marks, x, upper.top, iu);
    const int il = choose(cellTable[cellL], lower.left, previous ? leftBit(lower.dst[xl]) : kNoLeft,
                          nearOf(marks, xl, lower.top));
    mark(marks, xl, lower.top, il);
    upper.left = leftBit(iu);
    lower.left = leftBit(il);
    upper.dst[x] = static_cast<std::uint8_t>(iu);
    lower.dst[xl] = static_cast<std::uint8_t>(il);
    const __m128i shownPair = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lanes[iu])),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lanes[il])));
    const __m128i err = _mm_sub_epi16(v, shownPair);
    const __m128i d = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(err, 3), _mm_slli_epi16(err, 2)), _mm_add_epi16(err, bias2)), 4);
    right = _mm_sub_epi16(_mm_slli_epi16(d, 3), d);
    const __m128i done = _mm_add_epi16(prev, _mm_add_epi16(_mm_slli_epi16(d, 1), d));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(upper.out + (x - 1) * 4), done);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(lower.out + (xl - 1) * 4), _mm_unpackhi_epi64(done, done));
    prev = _mm_add_epi16(here, _mm_add_epi16(_mm_slli_epi16(d, 2), d));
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
    p.upper.begin(frame.data + y * stride, rows[0], rows[1], dst + y * w, bias, y);
    p.lower.begin(frame.data + (y + 1) * stride, rows[1], rows[0], dst + (y + 1) * w, bias, y + 1);
    step(p.upper, 0);
    step(p.upper, 1);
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
    finish(p.upper);
    p.lower.right = _mm_unpackhi_epi64(p.right, zero);
    p.lower.prev = _mm_unpackhi_epi64(p.prev, zero);
    p.lower.here = _mm_unpackhi_epi64(p.here, zero);
    step(p.lower, w - 2);
    step(p.lower, w - 1);
    finish(p.lower);
  };

  int y = 0;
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
    for (; y + 1 < frame.height; y += 2) {
      Pair a;
      start(a, y);
      for (std::size_t x = 2; x < w; ++x) advance(a, x);
      close(a);
    }
  }
  // A last odd row, or every row of a frame narrower than three pixels.
  for (; y < frame.height; ++y) {
    Row row;
    row.begin(frame.data + y * stride, rows[0], rows[1], dst + y * w, bias, y);
    for (std::size_t x = 0; x < w; ++x) step(row, x);
    finish(row);
    std::swap(rows[0], rows[1]);
  }
}

#pragma GCC pop_options
#endif

bool Ditherer::vectorPath() {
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

Status Ditherer::map(const RgbView& frame, const Palette& palette, std::span<std::uint8_t> out, bool previous) {
  if (auto st = prepare(frame, palette, out, previous); !st) return st;
  if (palette.size == 1) {  // every pixel takes the one entry
    std::memset(out.data(), 0, frame.pixels());
    return {};
  }
#ifdef VIDLARK_DITHER_SSE2
  if (vectorPath()) {
    runSse2(frame, out.data());
    return {};
  }
#endif
  runPortable(frame, out.data());
  return {};
}

Status Ditherer::mapPortable(const RgbView& frame, const Palette& palette, std::span<std::uint8_t> out,
                             bool previous) {
  if (auto st = prepare(frame, palette, out, previous); !st) return st;
  runPortable(frame, out.data());
  return {};
}

}  // namespace vidlark::sixel
