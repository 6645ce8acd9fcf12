// The AVX2 path: the SSE2 path's steps with four rows in one register, eight
// rows at once in two such quads, row k of the eight at pixel x - 2k (as far
// ahead as the error from above allows), so the quads' chains overlap in the
// core. Lanes 0-3 of a quad hold its first row, 4-7 its second, and so on. A
// pick measures two rows' pixels against their tiles in one register: the
// first and third row of the quad in one, the second and fourth in the
// other. The first 14 and last 14 pixel steps, where some rows have not
// started or have ended, run one row at a time (the SSE2 path's steps, built
// for AVX2 here), and frames of up to 14 columns and the rows past the last
// eight go to the SSE2 path. Compiled with AVX2, BMI1 and BMI2
// (src/sixel/CMakeLists.txt); map asks the processor first.
#include "sixel/dither_internal.h"

#ifdef VIDLARK_DITHER_AVX2

#include <immintrin.h>

#include "sixel/dither_sse2.h"

#if !defined(__AVX2__) || !defined(__BMI__) || !defined(__BMI2__)
#error "dither_avx2.cpp must be compiled with AVX2, BMI1 and BMI2"
#endif

namespace vidlark::sixel {

// The tile stage built for the processors this path runs on, whose
// three-operand and bit instructions take a tenth fewer.
void Ditherer::chooseTilesAvx2(const RgbView& frame, const std::uint8_t* before) {
  chooseTilesWith<Sse2Counting>(frame, before);
}

namespace {

constexpr int kRows = 8;
constexpr std::size_t kSpan = 2 * (kRows - 1);  // how far the last row runs behind the first

// The lanes of diffuse: 16-bit lanes of an AVX2 register.
struct Avx2Ops {
  static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
  static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
  template <int N>
  static __m256i shl(__m256i a) {
    return _mm256_slli_epi16(a, N);
  }
  template <int N>
  static __m256i sar(__m256i a) {
    return _mm256_srai_epi16(a, N);
  }
};

struct Quad {
  __m256i right, prev, here;
  __m256i done;  // per row, the slot it finished this step
};

// Where the quads find their rows while every row is inside the frame: row k
// at pixel x - 2k. Bases move one pixel a step, and each row is a fixed
// distance from row 0, so that the rows' places are not read from memory
// each step.
struct Group {
  const std::uint8_t* src;      // row 0's pixel x
  std::ptrdiff_t srcStep;       // from row k's pixel to row k + 1's
  std::uint8_t* dst;            // row 0's index at x
  std::ptrdiff_t dstStep;
  std::int16_t* even;           // slot x of the buffer even rows read and odd rows write
  std::int16_t* odd;            // slot x of the other
  const std::uint32_t* tileAt;  // tileAt at x
  // The group's two bands' rows of tiles and marks: rows from the group's
  // split on are in the second band.
  const Ditherer::Tile* tiles[2];
  std::uint32_t* marks[2];
  int left[kRows];
};

inline __m128i load2(const void* lo, const void* hi) {
  return _mm_castpd_si128(
      _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(static_cast<const __m128i*>(lo))), static_cast<const double*>(hi)));
}

template <typename Member>
__attribute__((always_inline)) inline __m256i tileHalves(const Ditherer::Tile& a, const Ditherer::Tile& b,
                                                         Member member) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(a.*member))),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(b.*member)), 1);
}

// pickSse2 for two rows' pixels, in each 128-bit half of rg and b; their
// tiles a and b. Into within the lanes within kKeep of the nearest, four bits
// a row, and into nearest the nearest lane's bit.
__attribute__((always_inline)) inline void pick2(__m256i rg, __m256i b, const Ditherer::Tile& ta,
                                                 const Ditherer::Tile& tb, int& within, int& nearest) {
  const __m256i drg = _mm256_sub_epi16(rg, tileHalves(ta, tb, &Ditherer::Tile::rg));
  const __m256i db = _mm256_sub_epi16(b, tileHalves(ta, tb, &Ditherer::Tile::b));
  const __m256i dist = _mm256_add_epi32(_mm256_madd_epi16(drg, drg), _mm256_madd_epi16(db, db));
  const __m256i key = _mm256_or_si256(_mm256_slli_epi32(dist, 2), _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3));
  // AVX2 has the 32-bit minimum SSE2 lacks.
  __m256i best = _mm256_min_epu32(key, _mm256_shuffle_epi32(key, _MM_SHUFFLE(1, 0, 3, 2)));
  best = _mm256_min_epu32(best, _mm256_shuffle_epi32(best, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m256i limit =
      _mm256_add_epi32(_mm256_andnot_si256(_mm256_set1_epi32(3), best), _mm256_set1_epi32(4 * (Ditherer::kKeep + 1)));
  within = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(limit, key)));
  nearest = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(key, best)));
}

// Row K's tile; rows from Split on are in the group's second band.
template <int Split>
__attribute__((always_inline)) inline const Ditherer::Tile& tileOfRow(const Group& g, int row) {
  return *reinterpret_cast<const Ditherer::Tile*>(reinterpret_cast<const char*>(g.tiles[row >= Split]) +
                                                  g.tileAt[-2 * row]);
}

// Row K's pixel, of the quad whose pick gave within and nearest; the row's
// half is its bits' (K & 2). Returns the entry it takes.
template <typename S, int Split, int K>
__attribute__((always_inline)) inline std::size_t choose1(Group& g, std::size_t x, int within, int nearest) {
  constexpr int band = K >= Split;
  constexpr int shift = (K & 2) ? 4 : 0;
  const std::size_t col = x - 2 * K;
  const Ditherer::Tile& t = tileOfRow<Split>(g, K);
  std::uint8_t* const at = g.dst + K * g.dstStep;
  // One bit in each row's four: the nearest lane.
  const std::size_t lane = _tzcnt_u32(static_cast<unsigned>(nearest) >> shift);
  const int idx = choose(t.keep[(within >> shift) & 15], t.entry[lane], g.left[K], S::beforeOf(at, 0),
                         nearOf(g.marks[band], col));
  mark(g.marks[band], col, S::bitOf(idx));
  g.left[K] = S::leftOf(idx);
  *at = static_cast<std::uint8_t>(idx);
  // Unsigned, so that addressing with it needs no sign extension.
  return static_cast<std::size_t>(static_cast<unsigned>(idx));
}

// One step of the quad of rows K to K + 3, whose error from above is in.
template <typename S, int Split, int K>
__attribute__((always_inline)) inline void quad(const S& steps, Quad& q, Group& g, std::size_t x, __m256i in) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i bias =
      _mm256_setr_epi16(kBias, kBias, kBias, 0, kBias, kBias, kBias, 0, kBias, kBias, kBias, 0, kBias, kBias, kBias, 0);
  // Byte shuffles that spread a row's b over its half as b, 0 pairs: word 2
  // of each half for the quad's first and third rows, word 6 for its second
  // and fourth. The word after it, the next pixel's red, drops.
  const __m256i bOf02 = _mm256_setr_epi8(4, 5, -1, -1, 4, 5, -1, -1, 4, 5, -1, -1, 4, 5, -1, -1,  //
                                         4, 5, -1, -1, 4, 5, -1, -1, 4, 5, -1, -1, 4, 5, -1, -1);
  const __m256i bOf13 = _mm256_setr_epi8(12, 13, -1, -1, 12, 13, -1, -1, 12, 13, -1, -1, 12, 13, -1, -1,  //
                                         12, 13, -1, -1, 12, 13, -1, -1, 12, 13, -1, -1, 12, 13, -1, -1);
  // The fourth byte of each word is the next pixel's red (no row here is at
  // the frame's last pixel); it ends in lane 3 of the row's four, which
  // nothing reads. Straight into vector registers: built from four ints, GCC
  // passes them through the stack.
  auto word = [&](int row) { return _mm_loadu_si32(g.src + row * g.srcStep); };
  const __m256i px = _mm256_cvtepu8_epi16(
      _mm_unpacklo_epi64(_mm_unpacklo_epi32(word(K), word(K + 1)), _mm_unpacklo_epi32(word(K + 2), word(K + 3))));
  __m256i v = _mm256_add_epi16(px, _mm256_srai_epi16(_mm256_add_epi16(in, q.right), 4));
  v = _mm256_min_epi16(_mm256_max_epi16(v, zero), _mm256_set1_epi16(255));
  int within02, nearest02, within13, nearest13;
  pick2(_mm256_shuffle_epi32(v, _MM_SHUFFLE(0, 0, 0, 0)), _mm256_shuffle_epi8(v, bOf02), tileOfRow<Split>(g, K),
        tileOfRow<Split>(g, K + 2), within02, nearest02);
  pick2(_mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 2, 2, 2)), _mm256_shuffle_epi8(v, bOf13), tileOfRow<Split>(g, K + 1),
        tileOfRow<Split>(g, K + 3), within13, nearest13);
  const std::size_t i0 = choose1<S, Split, K>(g, x, within02, nearest02);
  const std::size_t i1 = choose1<S, Split, K + 1>(g, x, within13, nearest13);
  const std::size_t i2 = choose1<S, Split, K + 2>(g, x, within02, nearest02);
  const std::size_t i3 = choose1<S, Split, K + 3>(g, x, within13, nearest13);
  const __m256i shown =
      _mm256_set_m128i(load2(steps.lanes[i2], steps.lanes[i3]), load2(steps.lanes[i0], steps.lanes[i1]));
  // Row k's error for slot x - 2k - 1, which row k + 1 reads next step.
  q.done = diffuse<Avx2Ops>(_mm256_sub_epi16(v, shown), bias, q.right, q.prev, q.here);
}

// The group's steps from x to the frame's last column, for one place of the
// bands' border among the rows (Split: row 2, 4 or 6), so that each row's
// band is known where it is compiled.
template <typename S, int Split>
__attribute__((always_inline)) inline void runGroupSteps(const S& steps, Quad& q0, Quad& q1, Group& g, std::size_t& x) {
  for (; x < steps.width; ++x, g.src += 3, ++g.dst, g.even += 4, g.odd += 4, ++g.tileAt) {
    // Row 0's from the group above (its last row wrote the even rows'
    // buffer), and from each row's upper neighbour's done of the step before,
    // one 64-bit lane down.
    const __m256i above =
        _mm256_castsi128_si256(_mm_castpd_si128(_mm_loaddup_pd(reinterpret_cast<const double*>(g.even))));
    const __m256i in0 = _mm256_alignr_epi8(q0.done, _mm256_permute2x128_si256(above, q0.done, 0x20), 8);
    const __m256i in1 = _mm256_alignr_epi8(q1.done, _mm256_permute2x128_si256(q0.done, q1.done, 0x21), 8);
    quad<S, Split, 0>(steps, q0, g, x, in0);
    quad<S, Split, 4>(steps, q1, g, x, in1);
    // The last row's for the group below.
    _mm_storeh_pd(reinterpret_cast<double*>(g.even - 8 * 7 - 4),
                  _mm_castsi128_pd(_mm256_extracti128_si256(q1.done, 1)));
  }
}

__attribute__((always_inline)) inline __m256i toQuad(const Row* r, __m128i Row::*m) {
  return _mm256_set_m128i(_mm_unpacklo_epi64(r[2].*m, r[3].*m), _mm_unpacklo_epi64(r[0].*m, r[1].*m));
}
__attribute__((always_inline)) inline void toRows(Row* r, __m128i Row::*m, __m256i v) {
  const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
  r[0].*m = _mm_move_epi64(lo);
  r[1].*m = _mm_unpackhi_epi64(lo, _mm_setzero_si128());
  r[2].*m = _mm_move_epi64(hi);
  r[3].*m = _mm_unpackhi_epi64(hi, _mm_setzero_si128());
}

// A quad's last done where the rows below read it: row k's of step x - 1 is
// slot x - 2k - 2 of buffer (k + 1) & 1.
__attribute__((always_inline)) inline void putDone(const Group& g, __m256i done, int k) {
  const __m128i done01 = _mm256_castsi256_si128(done), done23 = _mm256_extracti128_si256(done, 1);
  std::int16_t* const at[2] = {g.even, g.odd};
  _mm_storel_epi64(reinterpret_cast<__m128i*>(at[(k + 1) & 1] - 8 * (k + 1)), done01);
  _mm_storeh_pd(reinterpret_cast<double*>(at[(k + 2) & 1] - 8 * (k + 2)), _mm_castsi128_pd(done01));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(at[(k + 3) & 1] - 8 * (k + 3)), done23);
  _mm_storeh_pd(reinterpret_cast<double*>(at[(k + 4) & 1] - 8 * (k + 4)), _mm_castsi128_pd(done23));
}

// The group of rows in r, run one row at a time up to step x, from there on
// in the two quads.
__attribute__((always_inline)) inline Group groupOf(const DitherRows& rows, const Row (&r)[kRows], std::size_t x) {
  Group g;
  g.src = r[0].src + x * 3;
  g.srcStep = static_cast<std::ptrdiff_t>(rows.width * 3) - 6;
  g.dst = r[0].dst + x;
  g.dstStep = static_cast<std::ptrdiff_t>(rows.width) - 2;
  g.even = rows.errors[0] + x * 4;
  g.odd = rows.errors[1] + x * 4;
  g.tileAt = rows.tileAt + x;
  g.tiles[0] = r[0].tiles;
  g.marks[0] = r[0].marks;
  g.tiles[1] = r[kRows - 1].tiles;
  g.marks[1] = r[kRows - 1].marks;
  for (int k = 0; k < kRows; ++k) g.left[k] = r[k].left;
  return g;
}

// Groups of eight rows from row 0 on; returns the first row left.
template <typename S>
int runGroups(const DitherRows& rows) {
  const S steps(rows);
  int y = 0;
  for (; y + kRows <= rows.height; y += kRows) {
    Row r[kRows];
    std::size_t x = startRows(rows, y, steps, r);
    Group g = groupOf(rows, r, x);
    // The quads as locals: GCC stores an array's registers back every step.
    Quad q0, q1;
    q0.right = toQuad(r, &Row::right);
    q0.prev = toQuad(r, &Row::prev);
    q0.here = toQuad(r, &Row::here);
    q1.right = toQuad(r + 4, &Row::right);
    q1.prev = toQuad(r + 4, &Row::prev);
    q1.here = toQuad(r + 4, &Row::here);
    // What each row finished the step before, as the row below reads it:
    // row k's is slot x - 2k - 2 of buffer (k + 1) & 1; the last row's is
    // never read from here, and its slot may lie before the buffer.
    q0.done = _mm256_set_m128i(load2(g.odd - 8 * 3, g.even - 8 * 4), load2(g.odd - 8 * 1, g.even - 8 * 2));
    q1.done = _mm256_set_m128i(load2(g.odd - 8 * 7, g.odd - 8 * 7), load2(g.odd - 8 * 5, g.even - 8 * 6));
    // y is a multiple of eight: the rows span two bands, the second from the
    // group's row 2, 4 or 6.
    static_assert(kRows == 8);
    const int split = 6 - y % 6;
    if (split == 2)
      runGroupSteps<S, 2>(steps, q0, q1, g, x);
    else if (split == 4)
      runGroupSteps<S, 4>(steps, q0, q1, g, x);
    else
      runGroupSteps<S, 6>(steps, q0, q1, g, x);
    putDone(g, q0.done, 0);
    putDone(g, q1.done, 4);
    for (int k = 0; k < kRows; ++k) r[k].left = g.left[k];
    toRows(r, &Row::right, q0.right);
    toRows(r, &Row::prev, q0.prev);
    toRows(r, &Row::here, q0.here);
    toRows(r + 4, &Row::right, q1.right);
    toRows(r + 4, &Row::prev, q1.prev);
    toRows(r + 4, &Row::here, q1.here);
    finishRows(x, steps, r);
  }
  return y;
}

}  // namespace

void Ditherer::runAvx2(const RgbView& frame, std::uint8_t* dst) {
  const DitherRows rows = rowsOf(frame, dst);
  int y = 0;
  if (rows.width > kSpan) {
    byChoices(rows.previous, rows.small, [&](auto withBefore, auto within32) {
      y = runGroups<Steps<decltype(withBefore)::value, decltype(within32)::value>>(rows);
    });
  }
  // The rows left over, and every row of a narrow frame.
  runSse2(frame, dst, y);
}

}  // namespace vidlark::sixel

#endif
