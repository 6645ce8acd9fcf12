#include "sixel/emitter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vidlark::sixel {
namespace {

constexpr int kRegisterRows = 256;
constexpr std::size_t kSlack = 16;

inline char* putUint(char* p, unsigned v) {
  char tmp[10];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *p++ = tmp[--n];
  return p;
}

inline char* putLiteral(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

inline char* putRun(char* p, char ch, std::size_t len) {
  while (len > 255) {
    p = putLiteral(p, "!255");
    *p++ = ch;
    len -= 255;
  }
  if (len >= 4) {
    // 4 to 255: one to three digits, written without a division loop.
    const unsigned n = static_cast<unsigned>(len);
    *p++ = '!';
    if (n >= 100) *p++ = static_cast<char>('0' + n / 100);
    if (n >= 10) *p++ = static_cast<char>('0' + n / 10 % 10);
    *p++ = static_cast<char>('0' + n % 10);
    *p++ = ch;
  } else {
    while (len-- > 0) *p++ = ch;
  }
  return p;
}

// The word scans below take the byte at the lowest address as the lowest byte.
static_assert(std::endian::native == std::endian::little);

// Index one past the last non-zero byte of row, 0 when all are zero.
inline std::size_t usedLength(const std::uint8_t* row, std::size_t n) {
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, row + n - 8, 8);
    if (word != 0) return n - static_cast<std::size_t>(std::countl_zero(word) / 8);
    n -= 8;
  }
  while (n > 0 && row[n - 1] == 0) --n;
  return n;
}

inline std::uint64_t load8(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ull;

// The end of the run of bytes equal to row[i], not past end.
inline std::size_t runEnd(const std::uint8_t* row, std::size_t i, std::size_t end) {
  const std::uint64_t pattern = kOnes * row[i];
  std::size_t j = i + 1;
#ifdef __SSE2__
  // Sixteen bytes a compare: the long runs are mostly the empty stretches of
  // a register that is sparse in the band.
  const __m128i wide = _mm_set1_epi8(static_cast<char>(row[i]));
  while (j + 16 <= end) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
    const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wide))) & 0xffffu;
    if (differ != 0) return j + static_cast<std::size_t>(std::countr_zero(differ));
    j += 16;
  }
#endif
  while (j + 8 <= end) {
    const std::uint64_t diff = load8(row + j) ^ pattern;
    if (diff != 0) return j + static_cast<std::size_t>(std::countr_zero(diff) / 8);
    j += 8;
  }
  while (j < end && row[j] == row[i]) ++j;
  return j;
}

// The sixel characters of row[0, end) at p. Runs of four or more are found
// eight columns at a time; the bytes between them are copied as words, which
// may write up to 7 bytes past the returned end and read up to 11 bytes past
// row + end.
inline char* putRow(char* p, const std::uint8_t* row, std::size_t end) {
  std::size_t i = 0;
  while (i < end) {
    std::size_t j = i;
    for (;;) {
      // A zero byte k in x means row[j + k .. j + k + 3] are equal.
      const std::uint64_t a = load8(row + j), b = load8(row + j + 1), c = load8(row + j + 2), d = load8(row + j + 3);
      const std::uint64_t x = (a ^ b) | (b ^ c) | (c ^ d);
      const std::uint64_t zero = (x - kOnes) & ~x & (kOnes << 7);
      if (zero != 0) {
        j += static_cast<std::size_t>(std::countr_zero(zero) / 8);
        break;
      }
      j += 8;
      if (j >= end) break;
    }
    if (j > end) j = end;
    // Values are at most 63, so adding 63 to each byte never carries.
    for (std::size_t k = i; k < j; k += 8) {
      const std::uint64_t chars = load8(row + k) + kOnes * 63;
      std::memcpy(p + (k - i), &chars, 8);
    }
    p += j - i;
    if (j >= end) break;
    const std::size_t k = runEnd(row, j, end);
    p = putRun(p, static_cast<char>(63 + row[j]), k - j);
    i = k;
  }
  return p;
}

}  // namespace

Result<std::string_view> Emitter::emit(std::span<const std::uint8_t> indices, int width, int height,
                                       const Palette& palette, int registers) {
  if (width <= 0 || height <= 0) return fail("sixel: bad image size");
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  if (indices.size() < w * h) return fail("sixel: index buffer too small");
  if (registers < 1 || registers > kMaxPaletteSize) return fail("sixel: register count out of range");
  if (palette.size < 0 || palette.size > kMaxPaletteSize) return fail("sixel: bad palette");

  const std::size_t bands = (h + 5) / 6;
  // The word reads of putRow reach up to 11 bytes past a row.
  if (bits_.size() < kRegisterRows * w + kSlack) bits_.assign(kRegisterRows * w + kSlack, 0);
  // Room for need more bytes at p; grows only while the buffer is still
  // smaller than any frame before needed.
  auto room = [this](char* p, std::size_t need) {
    need += kSlack;  // the word writes of putRow
    const std::size_t pos = static_cast<std::size_t>(p - out_.data());
    if (out_.size() - pos < need) out_.resize(std::max(out_.size() * 2, pos + need));
    return out_.data() + pos;
  };

  char* p = room(out_.data(), 16 + static_cast<std::size_t>(palette.size) * 20);
  p = putLiteral(p, "\033P0;0;8q\"1;1");
  for (int i = 0; i < palette.size; ++i) {
    const Rgb& c = palette.colors[i];
    *p++ = '#';
    p = putUint(p, static_cast<unsigned>(i + 1));
    p = putLiteral(p, ";2;");
    p = putUint(p, static_cast<unsigned>(toPercent(c.r)));
    *p++ = ';';
    p = putUint(p, static_cast<unsigned>(toPercent(c.g)));
    *p++ = ';';
    p = putUint(p, static_cast<unsigned>(toPercent(c.b)));
  }

  std::uint8_t* bits = bits_.data();
  std::uint8_t seen[kRegisterRows] = {};
  bool firstRegister = true;
  for (std::size_t band = 0; band < bands; ++band) {
    const std::size_t top = band * 6;
    const std::size_t rows = h - top < 6 ? h - top : 6;
    std::size_t done = 0;  // columns whose bits are written
#ifdef __SSE2__
    // Sixteen columns at a time: each index that occurs among the band's
    // rows there (a few: a dithered tile keeps to a few entries) gets its
    // sixteen sixels at once, from a byte compare per row.
    for (; done + 16 <= w; done += 16) {
      __m128i row[6];
      int left[6];  // per row, the columns whose index has not been taken
      for (std::size_t r = 0; r < rows; ++r) {
        row[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices.data() + (top + r) * w + done));
        left[r] = 0xffff;
      }
      for (std::size_t first = 0; first < rows;) {
        if (left[first] == 0) {
          ++first;
          continue;
        }
        const unsigned c = indices[(top + first) * w + done + static_cast<std::size_t>(std::countr_zero(
                                                                            static_cast<unsigned>(left[first])))];
        const __m128i value = _mm_set1_epi8(static_cast<char>(c));
        __m128i sixels = _mm_setzero_si128();
        for (std::size_t r = first; r < rows; ++r) {
          const __m128i same = _mm_cmpeq_epi8(row[r], value);
          sixels = _mm_or_si128(sixels, _mm_and_si128(same, _mm_set1_epi8(static_cast<char>(1u << r))));
          left[r] &= ~_mm_movemask_epi8(same);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bits + c * w + done), sixels);
        seen[c] = 1;
      }
    }
#endif
    // The columns left, two rows a pass where the band has them.
    std::size_t r = 0;
    for (; r + 1 < rows; r += 2) {
      const std::uint8_t* upper = indices.data() + (top + r) * w;
      const std::uint8_t* lower = upper + w;
      const std::uint8_t bit = static_cast<std::uint8_t>(1u << r);
      for (std::size_t x = done; x < w; ++x) {
        const unsigned a = upper[x], b = lower[x];
        bits[a * w + x] |= bit;
        bits[b * w + x] |= static_cast<std::uint8_t>(bit << 1);
        seen[a] = 1;
        seen[b] = 1;
      }
    }
    if (r < rows) {
      const std::uint8_t* src = indices.data() + (top + r) * w;
      const std::uint8_t bit = static_cast<std::uint8_t>(1u << r);
      for (std::size_t x = done; x < w; ++x) {
        const unsigned c = src[x];
        bits[c * w + x] |= bit;
        seen[c] = 1;
      }
    }
    std::uint64_t used[4] = {0, 0, 0, 0};
    for (unsigned c = 0; c < kRegisterRows; c += 8) {
      if (load8(seen + c) == 0) continue;
      for (unsigned k = c; k < c + 8; ++k)
        if (seen[k]) used[k >> 6] |= std::uint64_t{1} << (k & 63);
      std::memset(seen + c, 0, 8);
    }
    if (band == 0) {
      // Index i is register i + 1: the first band names indices 0 .. registers-1.
      for (int i = 0; i < registers; ++i) used[i >> 6] |= std::uint64_t{1} << (i & 63);
    }
    // Each visited register costs "$#nnn" and at most one byte per column: a
    // run never takes more bytes than it has characters.
    const std::size_t visits = std::popcount(used[0]) + std::popcount(used[1]) + std::popcount(used[2]) + std::popcount(used[3]);
    p = room(p, 1 + visits * (5 + w) + 2);
    if (band != 0) *p++ = '-';
    for (int word = 0; word < 4; ++word) {
      std::uint64_t set = used[word];
      while (set != 0) {
        const unsigned c = static_cast<unsigned>(word * 64 + std::countr_zero(set));
        set &= set - 1;
        if (!firstRegister) *p++ = '$';
        firstRegister = false;
        *p++ = '#';
        p = putUint(p, c + 1);
        std::uint8_t* row = bits + c * w;
        const std::size_t end = usedLength(row, w);
        p = putRow(p, row, end);
        std::memset(row, 0, end);
      }
    }
  }
  p = putLiteral(p, "\033\\");
  return std::string_view(out_.data(), static_cast<std::size_t>(p - out_.data()));
}

}  // namespace vidlark::sixel
