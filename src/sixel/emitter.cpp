#include "sixel/emitter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vidlark::sixel {
namespace {

constexpr int kRegisterRows = 256;
// Bytes the word reads and writes of putRow may reach past a row of bits or
// the stream written.
constexpr std::size_t kSlack = 32;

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

// A run of len (at most 255) characters ch, in one word store: the run's
// form and length per len. From 4 up, "!n" and ch; below, ch len times.
struct RunForm {
  std::uint32_t head;  // "!" and n's digits, from the low byte; 0 below 4
  std::uint32_t size;  // bytes written
};
constexpr auto kRunForms = [] {
  std::array<RunForm, 256> forms{};
  for (unsigned n = 0; n < 256; ++n) {
    if (n < 4) {
      forms[n] = {0, n};
      continue;
    }
    std::uint32_t head = '!';
    unsigned at = 1;
    if (n >= 100) head |= static_cast<std::uint32_t>('0' + n / 100) << (8 * at++);
    if (n >= 10) head |= static_cast<std::uint32_t>('0' + n / 10 % 10) << (8 * at++);
    head |= static_cast<std::uint32_t>('0' + n % 10) << (8 * at++);
    forms[n] = {head, at + 1};
  }
  return forms;
}();

// Writes up to 8 bytes at p whatever len is: the caller leaves room.
inline char* putRun(char* p, char ch, std::size_t len) {
  while (len > 255) {
    p = putLiteral(p, "!255");
    *p++ = ch;
    len -= 255;
  }
  // Selects, not branches: short and long runs alternate without a pattern.
  const RunForm form = kRunForms[len];
  const std::uint64_t c = static_cast<std::uint8_t>(ch);
  const std::uint64_t word = len >= 4 ? form.head | c << (8 * (form.size - 1)) : c * 0x01010101u;
  std::memcpy(p, &word, 8);
  return p + form.size;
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

// The end of the run of bytes equal to row[i], not past end. Reads up to 15
// bytes past row + end.
inline std::size_t runEnd(const std::uint8_t* row, std::size_t i, std::size_t end) {
  std::size_t j = i + 1;
#ifdef __SSE2__
  // Sixteen bytes a compare, past end too: one loop, whose exit a short run
  // and a long gap share.
  const __m128i same = _mm_set1_epi8(static_cast<char>(row[i]));
  for (;;) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
    const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, same))) & 0xffffu;
    if (differ != 0) return std::min(end, j + static_cast<std::size_t>(std::countr_zero(differ)));
    j += 16;
    if (j >= end) return end;
  }
#else
  const std::uint64_t pattern = kOnes * row[i];
  while (j + 8 <= end) {
    const std::uint64_t diff = load8(row + j) ^ pattern;
    if (diff != 0) return j + static_cast<std::size_t>(std::countr_zero(diff) / 8);
    j += 8;
  }
  while (j < end && row[j] == row[i]) ++j;
  return j;
#endif
}

// Where the next run of four or more equal bytes starts in row[i, end), or
// end. A run found near end may take bytes past it; runEnd then cuts it short,
// and putRun writes a run of fewer than four as plain characters. Reads up to
// 18 bytes past row + end.
inline std::size_t nextRun(const std::uint8_t* row, std::size_t i, std::size_t end) {
  std::size_t j = i;
  for (;;) {
#ifdef __SSE2__
    auto at = [&](std::size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j + k)); };
    const __m128i a = at(0), b = at(1), c = at(2), d = at(3);
    const unsigned starts = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c)), _mm_cmpeq_epi8(c, d))));
    if (starts != 0) return std::min(end, j + static_cast<std::size_t>(std::countr_zero(starts)));
    j += 16;
#else
    // A zero byte k in x means row[j + k .. j + k + 3] are equal.
    const std::uint64_t a = load8(row + j), b = load8(row + j + 1), c = load8(row + j + 2), d = load8(row + j + 3);
    const std::uint64_t x = (a ^ b) | (b ^ c) | (c ^ d);
    const std::uint64_t zero = (x - kOnes) & ~x & (kOnes << 7);
    if (zero != 0) return std::min(end, j + static_cast<std::size_t>(std::countr_zero(zero) / 8));
    j += 8;
#endif
    if (j >= end) return end;
  }
}

// The sixel characters of row[0, end) at p: plain characters up to each run
// of four or more, copied a register at a time, and the run. Writes up to 15
// bytes past the returned end and reads up to 18 bytes past row + end.
inline char* putRow(char* p, const std::uint8_t* row, std::size_t end) {
  std::size_t i = 0;
  while (i < end) {
    const std::size_t j = nextRun(row, i, end);
    // Values are at most 63, so adding 63 to each byte never carries.
#ifdef __SSE2__
    for (std::size_t k = i; k < j; k += 16) {
      const __m128i chars =
          _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k)), _mm_set1_epi8(63));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + (k - i)), chars);
    }
#else
    for (std::size_t k = i; k < j; k += 8) {
      const std::uint64_t chars = load8(row + k) + kOnes * 63;
      std::memcpy(p + (k - i), &chars, 8);
    }
#endif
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
                                       const Palette& palette, int registers, int base) {
  if (width <= 0 || height <= 0) return fail("sixel: bad image size");
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  if (indices.size() < w * h) return fail("sixel: index buffer too small");
  if (registers < 1 || registers > kMaxPaletteSize) return fail("sixel: register count out of range");
  if (palette.size < 0 || palette.size > kMaxPaletteSize) return fail("sixel: bad palette");
  if (base < 1 || base > kMaxRegister - std::max(registers, palette.size) + 1)
    return fail("sixel: first register out of range");
  const unsigned first = static_cast<unsigned>(base);

  const std::size_t bands = (h + 5) / 6;
  if (bits_.size() < kRegisterRows * w + kSlack) bits_.assign(kRegisterRows * w + kSlack, 0);
  // Room for need more bytes at p; grows only while the buffer is still
  // smaller than any frame before needed.
  auto room = [this](char* p, std::size_t need) {
    need += kSlack;  // the word writes of putRow
    const std::size_t pos = static_cast<std::size_t>(p - out_.data());
    if (out_.size() - pos < need) out_.resize(std::max(out_.size() * 2, pos + need));
    return out_.data() + pos;
  };

  char* p = room(out_.data(), 16 + static_cast<std::size_t>(palette.size) * 21);
  p = putLiteral(p, "\033P0;0;8q\"1;1");
  for (int i = 0; i < palette.size; ++i) {
    const Rgb& c = palette.colors[i];
    *p++ = '#';
    p = putUint(p, static_cast<unsigned>(i) + first);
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
    // Each visited register costs "$#nnnn" and at most one byte per column: a
    // run never takes more bytes than it has characters.
    const std::size_t visits = std::popcount(used[0]) + std::popcount(used[1]) + std::popcount(used[2]) + std::popcount(used[3]);
    p = room(p, 1 + visits * (6 + w) + 2);
    if (band != 0) *p++ = '-';
    for (int word = 0; word < 4; ++word) {
      std::uint64_t set = used[word];
      while (set != 0) {
        const unsigned c = static_cast<unsigned>(word * 64 + std::countr_zero(set));
        set &= set - 1;
        if (!firstRegister) *p++ = '$';
        firstRegister = false;
        *p++ = '#';
        p = putUint(p, c + first);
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
