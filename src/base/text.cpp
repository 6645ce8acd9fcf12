/*
 * Formats, escapes, filters and parses text. Text from outside takes one of two paths:
 * printableText drops terminal sequences and reduces the rest to ASCII, while escapeControls keeps
 * readable UTF-8 and spells out controls. Both rest on decodeUtf8, which reports malformed bytes
 * as length 0; the first path then takes such a byte as a character of its own, the second escapes
 * it. The quoting functions and escapeControls share appendEscaped, so an escaped byte looks the
 * same in each.
 */
#include "base/text.h"

#include <cstdarg>
#include <cstdio>
#include <limits>

namespace vidlark {

std::string strf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The first vsnprintf uses up ap, so a second pass over the arguments needs its own copy.
  va_list ap2;
  va_copy(ap2, ap);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  std::string out;
  if (n < 0) {
    va_end(ap2);
    return out;
  }
  // n leaves out the terminating NUL: 255 characters still fit in small, 256 take the second pass.
  if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    out.resize(static_cast<size_t>(n));
    std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
  }
  va_end(ap2);
  return out;
}

namespace {

void appendEscaped(std::string& out, unsigned char c, char delim) {
  static const char hex[] = "0123456789abcdef";
  switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  // Only the caller's own delimiter is escaped, so quote() leaves ' alone and quoteChar() leaves
  // the double quote alone.
  if (c == static_cast<unsigned char>(delim)) {
    out += '\\';
    out += static_cast<char>(c);
  } else if (c < 0x20 || c >= 0x7f) {
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
  } else {
    out += static_cast<char>(c);
  }
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (unsigned char c : s) appendEscaped(out, c, '"');
  out += '"';
  return out;
}

std::string quoteChar(std::uint8_t c) {
  std::string out = "'";
  appendEscaped(out, c, '\'');
  out += '\'';
  return out;
}

namespace {

// The code point starting at s[i] and its length in bytes; length 0 when the
// bytes there are not well-formed UTF-8 (overlong forms and surrogates
// included). ASCII gives length 1.
struct CodePoint {
  char32_t cp = 0;
  std::size_t len = 0;
};

CodePoint decodeUtf8(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  if (c < 0x80) return {c, 1};
  std::size_t len;
  char32_t cp;
  // Bounds for the second byte only; later bytes take the full 0x80-0xBF. After E0 and F0 the
  // raised lo shuts out overlong forms, after ED the lowered hi shuts out surrogates, and after F4
  // it stops at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {};
  }
  // A sequence cut off by the end of the text counts as malformed; this check also keeps at()
  // within s.
  if (i + len > s.size()) return {};
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = at(i + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {};
    // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

// A byte or character as the screen filter sees it: malformed bytes stand
// for themselves, so a raw 0x9B is the 8-bit CSI it is to such a terminal.
CodePoint unitAt(std::string_view s, std::size_t i) {
  CodePoint u = decodeUtf8(s, i);
  if (u.len == 0) u = {static_cast<unsigned char>(s[i]), 1};
  return u;
}

bool isBlank(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Where the escape sequence or control string introduced by the unit at i
// (ESC, or a C1 introducer) ends. Bytes outside the sequence's grammar end a
// CSI early, as a terminal would end it; a control string runs to BEL or ST.
std::size_t skipSequence(std::string_view s, std::size_t i) {
  CodePoint intro = unitAt(s, i);
  std::size_t j = i + intro.len;
  char32_t kind = intro.cp;
  if (kind == 0x1B) {
    if (j >= s.size()) return j;
    unsigned char next = static_cast<unsigned char>(s[j]);
    // Maps the two-byte ESC form to its C1 code, so that both forms share the scanning below.
    switch (next) {
      case '[': kind = 0x9B; break;
      case ']': kind = 0x9D; break;
      case 'P': kind = 0x90; break;
      case 'X': kind = 0x98; break;
      case '^': kind = 0x9E; break;
      case '_': kind = 0x9F; break;
      default:
        // ESC, intermediates 0x20-0x2F, one final byte 0x30-0x7E.
        while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x2F) ++j;
        if (j < s.size() && s[j] >= 0x30 && s[j] <= 0x7E) ++j;
        return j;
    }
    ++j;
  }
  if (kind == 0x9B) {
    while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x3F) ++j;
    while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x2F) ++j;
    // A final byte is consumed with the sequence, as the "m" of "\33[31m"; any other byte is left
    // for the caller to treat as text.
    if (j < s.size() && s[j] >= 0x40 && s[j] <= 0x7E) ++j;
    return j;
  }
  while (j < s.size()) {
    // Steps by whole characters, so a 0x9C inside one is not taken for ST: U+671C is E6 9C 9C in
    // UTF-8.
    CodePoint u = unitAt(s, j);
    if (u.cp == 0x07 || u.cp == 0x9C) return j + u.len;
    if (u.cp == 0x1B && j + 1 < s.size() && s[j + 1] == '\\') return j + 2;
    j += u.len;
  }
  // An unterminated control string swallows the rest of the text.
  return j;
}

// Must list the same introducers that skipSequence handles; a C1 code missing here would lose only
// its introducer and leave its parameters on the screen.
bool introducesSequence(char32_t c) {
  return c == 0x1B || c == 0x9B || c == 0x9D || c == 0x90 || c == 0x98 || c == 0x9E || c == 0x9F;
}

}  // namespace

std::string printableText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // A blank is owed, not written, until a visible character follows. That merges runs and drops
  // blanks at both ends: "  a \n b " becomes "a b".
  bool blank = false;
  std::size_t i = 0;
  while (i < s.size()) {
    CodePoint u = unitAt(s, i);
    if (introducesSequence(u.cp)) {
      // The owed blank survives a skipped sequence, so "a \33[0m b" still gets a single blank. The
      // result lies past i, so the loop moves on.
      i = skipSequence(s, i);
      continue;
    }
    i += u.len;
    if (isBlank(u.cp)) {
      blank = true;
      continue;
    }
    if (u.cp < 0x20 || (u.cp >= 0x7F && u.cp < 0xA0)) continue;
    if (blank && !out.empty()) out += ' ';
    blank = false;
    // One '?' stands for a whole character, however many bytes it took.
    out += u.cp < 0x7F ? static_cast<char>(u.cp) : '?';
  }
  return out;
}

std::string escapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // An ASCII control skips decoding and keeps length 0, which sends it to the escaping below.
    CodePoint u = c >= 0x80 ? decodeUtf8(s, i) : CodePoint{};
    if (u.len > 1 && u.cp >= 0xA0) {
      out.append(s.substr(i, u.len));
      i += u.len;
      continue;
    }
    // A C1 control as UTF-8 is escaped byte by byte, like malformed bytes.
    std::size_t n = u.len > 1 ? u.len : 1;
    // U+0085, encoded as C2 85, comes out as \xc2\x85. Printable ASCII was handled above, so the
    // delimiter passed here never matches.
    for (std::size_t k = 0; k < n; ++k) {
      appendEscaped(out, static_cast<unsigned char>(s[i + k]), '"');
    }
    i += n;
  }
  return out;
}

std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  // Still a view into the caller's text, which must outlive it.
  return s;
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && toLower(a) == toLower(b);
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

bool contains(std::string_view s, std::string_view needle) {
  return s.find(needle) != std::string_view::npos;
}

std::optional<std::int64_t> parseInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate negatively so that INT64_MIN parses.
  std::int64_t v = 0;
  constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Tests before multiplying, as signed overflow is undefined. Division rounds toward zero, so
    // with v at -922337203685477580 a digit 8 passes and lands exactly on the minimum, while a 9
    // is refused.
    if (v < (lo + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!neg) {
    // The minimum has no positive counterpart, so negating it would overflow.
    if (v == lo) return std::nullopt;
    v = -v;
  }
  return v;
}

// The pieces are views into s and live only as long as its text. A separator at the end gives a
// last empty piece: "a,,b," splits into "a", "", "b" and "".
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto pos = s.find(sep);
    if (pos == std::string_view::npos) {
      out.push_back(s);
      return out;
    }
    out.push_back(s.substr(0, pos));
    s.remove_prefix(pos + 1);
  }
}

std::string cursorPos(int row, int col) { return strf("\33[%d;%dH", row, col); }

}  // namespace vidlark
