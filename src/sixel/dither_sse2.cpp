// The SSE2 path: eight rows in flight as four pairs, two rows a register.
// Compiled with SSE2 in every x86 build (src/sixel/CMakeLists.txt): a 32-bit
// build may meet a processor without it, so map asks the processor first.
#include "sixel/dither_internal.h"

#ifdef VIDLARK_DITHER_SSE2

#include "sixel/dither_sse2.h"

namespace vidlark::sixel {

// fillPortable four entries at a time: pmaddwd squares and adds the red and
// green differences, then the blue ones. The smallest (distance << 8 | index)
// is the nearest entry with the lowest index among equals.
void Ditherer::fill(std::size_t cell) {
  const auto [r, g, b] = centreOf(cell);
  const __m128i qrg = _mm_set1_epi32((g << 16) | r);
  const __m128i qb = _mm_set1_epi32(b);
  const int groups = (size_ + 3) / 4;
  __m128i best = _mm_set1_epi32(INT32_MAX);
  __m128i index = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i four = _mm_set1_epi32(4);
  for (int i = 0; i < groups; ++i) {
    const __m128i drg = _mm_sub_epi16(qrg, _mm_load_si128(reinterpret_cast<const __m128i*>(groupRG_[i])));
    const __m128i db = _mm_sub_epi16(qb, _mm_load_si128(reinterpret_cast<const __m128i*>(groupB_[i])));
    const __m128i dist = _mm_add_epi32(_mm_madd_epi16(drg, drg), _mm_madd_epi16(db, db));
    const __m128i key = _mm_or_si128(_mm_slli_epi32(dist, 8), index);
    best = lowerOf(key, best);
    index = _mm_add_epi32(index, four);
  }
  best = lowerOf(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(1, 0, 3, 2)));
  best = lowerOf(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(2, 3, 0, 1)));
  setNearest(cell, _mm_cvtsi128_si32(best) & 0xff);
}

void Ditherer::chooseTilesSse2(const RgbView& frame, const std::uint8_t* before) {
  chooseTilesWith<Sse2Counting>(frame, before);
}

namespace {

// Two rows in one register: lanes 0-3 the upper row at pixel x, lanes 4-7
// the lower row at pixel x - 2, whose received error the upper row's pixels
// up to x - 1 have completed. The lower row writes its error over the slots
// the upper row has already read.
struct Pair {
  Row upper, lower;
  __m128i right, prev, here;
};

// Rows y and y + 1 on the error buffers as row y reads buffer 0; the upper
// row's first two pixels run alone.
template <typename S>
__attribute__((always_inline)) inline void start(const DitherRows& rows, const S& steps, Pair& p, int y) {
  p.upper.begin(rows, y, rows.errors[0], rows.errors[1]);
  p.lower.begin(rows, y + 1, rows.errors[1], rows.errors[0]);
  steps.step(p.upper, 0);
  steps.step(p.upper, 1);
  p.right = _mm_unpacklo_epi64(p.upper.right, p.lower.right);
  p.prev = _mm_unpacklo_epi64(p.upper.prev, p.lower.prev);
  p.here = _mm_unpacklo_epi64(p.upper.here, p.lower.here);
}

// The pair's step at the upper row's pixel x.
template <typename S>
__attribute__((always_inline)) inline void advance(const S& steps, Pair& p, std::size_t x) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_setr_epi16(kBias, kBias, kBias, 0, kBias, kBias, kBias, 0);
  // Lanes 0 and 2 (r, b) of a 32-bit pair: b with the lane after it cleared.
  const __m128i low16 = _mm_set1_epi32(0xffff);
  Row& upper = p.upper;
  Row& lower = p.lower;
  const std::size_t xl = x - 2;
  std::uint32_t wu, wl;
  // The fourth byte is the next pixel's red (never past the frame: this is
  // not its last pixel). It is left in lanes 3 and 7, whose values nothing
  // reads: the pick clears them, and they stay within -2048..2047 because
  // v is clamped to 0..255.
  std::memcpy(&wu, upper.src + x * 3, 4);
  std::memcpy(&wl, lower.src + xl * 3, 4);
  const __m128i bytes =
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(wu)), _mm_cvtsi32_si128(static_cast<int>(wl)));
  const __m128i px = _mm_unpacklo_epi8(bytes, zero);
  const __m128i in = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(upper.in + x * 4)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lower.in + xl * 4)));
  __m128i v = _mm_add_epi16(px, _mm_srai_epi16(_mm_add_epi16(in, p.right), 4));
  v = _mm_min_epi16(_mm_max_epi16(v, zero), _mm_set1_epi16(255));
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
  const __m128i shownPair = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(steps.lanes[iu])),
                                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(steps.lanes[il])));
  const __m128i done = diffuse<Sse2Ops>(_mm_sub_epi16(v, shownPair), bias, p.right, p.prev, p.here);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(upper.out + (x - 1) * 4), done);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(lower.out + (xl - 1) * 4), _mm_unpackhi_epi64(done, done));
}

// After advance up to the last pixel: the lower row's last two pixels run alone.
template <typename S>
__attribute__((always_inline)) inline void close(const S& steps, Pair& p) {
  const __m128i zero = _mm_setzero_si128();
  p.upper.prev = p.prev;
  steps.finish(p.upper);
  p.lower.right = _mm_unpackhi_epi64(p.right, zero);
  p.lower.prev = _mm_unpackhi_epi64(p.prev, zero);
  p.lower.here = _mm_unpackhi_epi64(p.here, zero);
  steps.step(p.lower, steps.width - 2);
  steps.step(p.lower, steps.width - 1);
  steps.finish(p.lower);
}

// kPairs pairs of rows at once, each pair four pixels behind the one above:
// row y + 2 at pixel x needs row y + 1 through pixel x + 1, and row y + 1 is
// then at x + 2. The pairs' chains are independent and overlap in the core.
// Every buffer slot is still read before it is written again: buffer 0's
// slot s is read by row y at step s, rewritten by row y + 1 at s + 3, read by
// row y + 2 at s + 4, rewritten by row y + 3 at s + 7, and so on down.
// Returns the first row left.
constexpr std::size_t kLag = 4;
constexpr int kPairs = 4;  // eight rows: measured faster than two, four or six

template <typename S>
int runEightRows(const DitherRows& rows, const S& steps, int y) {
  const std::size_t w = rows.width;
  if (w < kLag * kPairs) return y;
  for (; y + 2 * kPairs - 1 < rows.height; y += 2 * kPairs) {
    for (int t = y; t < y + 2 * kPairs; ++t)
      if (t % 6 == 0) bandMarks(rows, t / 6, true);
    Pair p[kPairs];
    start(rows, steps, p[0], y);
    for (std::size_t x = 2; x < 2 + kLag * (kPairs - 1); ++x) {
      for (int j = 0; j < kPairs; ++j)
        if (x >= 2 + kLag * j) advance(steps, p[j], x - kLag * j);
      if ((x - 1) % kLag == 0) start(rows, steps, p[(x - 1) / kLag], y + 2 * static_cast<int>((x - 1) / kLag));
    }
    for (std::size_t x = 2 + kLag * (kPairs - 1); x < w; ++x)
#pragma GCC unroll 4
      for (int j = 0; j < kPairs; ++j) advance(steps, p[j], x - kLag * j);
    for (std::size_t x = w; x < w + kLag * (kPairs - 1); ++x) {
      for (int j = 0; j < kPairs; ++j) {
        if (x == w + kLag * j) close(steps, p[j]);
        if (x < w + kLag * j) advance(steps, p[j], x - kLag * j);
      }
    }
    close(steps, p[kPairs - 1]);
  }
  return y;
}

// Rows from y on: eight at a time, then pairs, then a last odd row or every
// row of a frame narrower than three pixels.
template <typename S>
void runRowsFrom(const DitherRows& rows, int y) {
  const S steps(rows);
  const std::size_t w = rows.width;
  y = runEightRows(rows, steps, y);
  if (w >= 3) {
    for (; y + 1 < rows.height; y += 2) {  // y is even, so y + 1 starts no band
      if (y % 6 == 0) bandMarks(rows, y / 6, true);
      Pair a;
      start(rows, steps, a, y);
      for (std::size_t x = 2; x < w; ++x) advance(steps, a, x);
      close(steps, a);
    }
  }
  std::int16_t* in = rows.errors[0];
  std::int16_t* out = rows.errors[1];
  for (; y < rows.height; ++y) {
    Row row;
    if (y % 6 == 0) bandMarks(rows, y / 6, true);
    row.begin(rows, y, in, out);
    for (std::size_t x = 0; x < w; ++x) steps.step(row, x);
    steps.finish(row);
    std::swap(in, out);
  }
}

}  // namespace

void Ditherer::runSse2(const RgbView& frame, std::uint8_t* dst, int firstRow) {
  const DitherRows rows = rowsOf(frame, dst);
  // The whole mapping four times: with and without the frame before, so that
  // neither tests the choice per pixel, and for palettes of at most 32
  // entries, whose every entry has a bit in the marks.
  byChoices(rows.previous, rows.small, [&](auto withBefore, auto within32) {
    runRowsFrom<Steps<decltype(withBefore)::value, decltype(within32)::value>>(rows, firstRow);
  });
}

}  // namespace vidlark::sixel

#endif
