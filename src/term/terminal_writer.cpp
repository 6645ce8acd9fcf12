/*
 * Runs a byte-level state machine over each write and builds a separate output only where
 * something has to change; input that needs no change goes to the next writer as it came. The
 * parser state, the parameters collected so far and the pen flag live on between writes, while the
 * output buffer, the copy mark and the changed flag start afresh with each one. One mutex covers
 * both the adapting and the passing on.
 */
#include "term/terminal_writer.h"

#include <array>
#include <cstring>

namespace vidlark::term {

namespace {

// CP437's glyphs for 0x80-0xFF.
constexpr char32_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310,
    0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0,
};

// Makes only two- and three-byte forms, enough for its callers' range of U+00A0 to U+25A0. U+2588
// gives E2 96 88.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  s += static_cast<char>(0x80 | (c & 0x3F));
  return s;
}

const std::array<std::string, 256>& glyphTable() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    for (int b = 0x80; b <= 0xFF; ++b) t[static_cast<std::size_t>(b)] = utf8(kHigh[b - 0x80]);
    t[0x18] = utf8(0x2191);
    t[0x19] = utf8(0x2193);
    return t;
  }();
  return table;
}

bool isGlyph(std::uint8_t b) { return b >= 0x80 || b == 0x18 || b == 0x19; }

// What an SGR parameter list leaves at the terminal's default: the foreground,
// the background. Each is "at default" once a reset (0 or an empty parameter)
// or 39/49 has been seen and no colour has been set after it.
struct Defaults {
  bool fg = false;
  bool bg = false;
};

// Reads the parameters left to right, later ones overriding earlier: "0;1;34" sets both flags,
// then 34 clears the foreground, leaving only the background at default.
Defaults sgrDefaults(std::string_view params) {
  Defaults d;
  if (params.empty()) return {true, true};
  int skip = 0;
  int extended = 0;  // 38 or 48 seen: the next parameter says how many follow
  std::size_t start = 0;
  for (;;) {
    std::size_t end = params.find(';', start);
    std::string_view p = params.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    int v = 0;
    bool sub = false;
    for (char c : p) {
      if (c == ':') {
        sub = true;
        break;
      }
      if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
      // Clamping after each character keeps a long run of digits from overflowing; 1000 matches
      // none of the codes below.
      if (v > 1000) v = 1000;
    }
    if (extended) {
      // 5 is followed by one palette index, 2 by three colour components. They are skipped so that
      // the 0 in "38;5;0" is not taken for a reset.
      skip = v == 5 ? 1 : v == 2 ? 3 : 0;
      extended = 0;
    } else if (skip > 0) {
      --skip;
    } else if (v == 0) {
      d = {true, true};
    } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) {
      d.fg = false;
    } else if (v == 38) {
      d.fg = false;
      // With colons the whole colour sits inside this one parameter, so nothing after the next
      // semicolon belongs to it.
      extended = sub ? 0 : 1;
    } else if (v == 39) {
      d.fg = true;
    } else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) {
      d.bg = false;
    } else if (v == 48) {
      d.bg = false;
      extended = sub ? 0 : 1;
    } else if (v == 49) {
      d.bg = true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return d;
}

constexpr std::string_view kPen = "\033[0;37;40m";
constexpr std::size_t kMaxParams = 64;

}  // namespace

std::string_view cp437Glyph(std::uint8_t b) { return glyphTable()[b]; }

int cp437ByteFor(char32_t c) {
  if (c >= 0x20 && c < 0x7f) return static_cast<int>(c);
  // 0xFF is passed over because its character is the no-break space, so U+00A0 gives -1.
  for (int b = 0x80; b <= 0xFF; ++b)
    if (kHigh[b - 0x80] == c && c != 0x00A0) return b;
  return -1;
}

std::string rawText(std::string_view utf8) {
  std::string s;
  s.reserve(utf8.size() + 2);
  s += kRawTextStart;
  // The cast keeps UTF-8 bytes from 0x80 up where char is signed. Dropping control bytes also
  // removes both marks, so the text cannot end its own passage early.
  for (char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) s += c;
  s += kRawTextEnd;
  return s;
}

TerminalWriter::TerminalWriter(std::shared_ptr<Writer> next, Options options)
    : next_(std::move(next)), options_(options) {
  (void)glyphTable();
}

// Needs copied_ <= end <= data.size(). To replace or drop an input byte, callers flush up to it,
// then move copied_ past it.
void TerminalWriter::flushUpTo(std::span<const std::uint8_t> data, std::size_t end) {
  out_.append(reinterpret_cast<const char*>(data.data()) + copied_, end - copied_);
  copied_ = end;
  changed_ = true;
}

// The addition goes just before the final 'm', so it works even when the start of the sequence
// left with an earlier write. "0;1;34" goes out as "0;1;34;40", and an empty list as "0;37;40". A
// list too long to be held whole passes unchanged.
void TerminalWriter::endCSI(std::span<const std::uint8_t> data, std::size_t i) {
  if (!options_.blackDefault || data[i] != 'm' || paramsOverflow_) return;
  for (char c : params_)
    if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) return;  // private or intermediate bytes: not plain SGR
  Defaults d = sgrDefaults(params_);
  if (!d.fg && !d.bg) return;
  flushUpTo(data, i);
  if (params_.empty()) out_ += '0';
  if (d.fg) out_ += ";37";
  if (d.bg) out_ += ";40";
}

void TerminalWriter::adapt(std::span<const std::uint8_t> data) {
  const std::uint8_t* d = data.data();
  const std::size_t n = data.size();
  std::size_t i = 0;
  while (i < n) {
    switch (state_) {
      case State::ground: {
        std::size_t j = i;
        // Finds the next byte that matters in this mode. The raw text mark is looked for only with
        // utf8; otherwise it passes like other bytes.
        if (options_.utf8)
          while (j < n && d[j] != 0x1b && d[j] != kRawTextStart && !isGlyph(d[j])) ++j;
        else if (options_.plainArrows)
          while (j < n && d[j] != 0x1b && d[j] != 0x18 && d[j] != 0x19) ++j;
        else if (const void* e = std::memchr(d + i, 0x1b, n - i))
          j = static_cast<std::size_t>(static_cast<const std::uint8_t*>(e) - d);
        else
          j = n;
        if (j == n) {
          i = n;
          break;
        }
        if (d[j] == 0x1b) {
          state_ = State::escape;
        } else if (d[j] == kRawTextStart) {
          flushUpTo(data, j);
          copied_ = j + 1;
          changed_ = true;
          state_ = State::rawText;
        } else {
          // With utf8, the bytes 41 DB 42 become 41 E2 96 88 42: the first flush copies 41, the
          // glyph is appended, and a later flush copies 42.
          flushUpTo(data, j);
          if (options_.utf8) out_ += cp437Glyph(d[j]);
          else out_ += d[j] == 0x18 ? '^' : 'v';
          copied_ = j + 1;
        }
        i = j + 1;
        break;
      }
      case State::rawText: {
        // Passes unchanged up to the end mark, which goes; any other control
        // byte ends the text too and is taken as it would be outside.
        std::size_t j = i;
        while (j < n && static_cast<std::uint8_t>(d[j]) >= 0x20 && d[j] != 0x7f) ++j;
        if (j == n) {
          i = n;
          break;
        }
        state_ = State::ground;
        if (d[j] == kRawTextEnd) {
          flushUpTo(data, j);
          copied_ = j + 1;
          changed_ = true;
          i = j + 1;
        } else {
          i = j;
        }
        break;
      }
      case State::escape: {
        std::uint8_t b = d[i++];
        if (b == '[') {
          state_ = State::csi;
          params_.clear();
          paramsOverflow_ = false;
        } else if (b == 'P' || b == '_' || b == '^' || b == 'X' || b == ']') {
          state_ = State::string;
          stringEndsAtBEL_ = b == ']';
        } else if (b >= 0x20 && b <= 0x2f) {
          // A sequence such as ESC ( B still has its final byte to come, which must not be read as
          // text.
          state_ = State::escapeIntermediate;
        } else if (b != 0x1b) {
          state_ = State::ground;
        }
        break;
      }
      case State::escapeIntermediate: {
        std::uint8_t b = d[i++];
        if (b == 0x1b) state_ = State::escape;
        else if (b >= 0x30 && b <= 0x7e) state_ = State::ground;
        break;
      }
      case State::csi: {
        std::uint8_t b = d[i];
        if (b >= 0x40 && b <= 0x7e) {
          // The final byte is not yet copied here, so the added colours land in front of it.
          endCSI(data, i);
          state_ = State::ground;
        } else if (b == 0x1b) {
          state_ = State::escape;
        } else if (b == 0x18 || b == 0x1a) {
          state_ = State::ground;  // CAN and SUB cancel the sequence
        } else if (b >= 0x20 && b <= 0x3f) {
          if (params_.size() < kMaxParams) params_ += static_cast<char>(b);
          else paramsOverflow_ = true;
        }
        ++i;
        break;
      }
      case State::string: {
        // Jumps straight to the next ESC, as image payloads can be long. A BEL counts only if it
        // comes before that ESC.
        const void* e = std::memchr(d + i, 0x1b, n - i);
        std::size_t end = e ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(e) - d) : n;
        if (stringEndsAtBEL_) {
          if (const void* bel = std::memchr(d + i, 0x07, end - i)) {
            i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(bel) - d) + 1;
            state_ = State::ground;
            break;
          }
        }
        // An ESC as the last byte of a write leaves this state set, so the backslash may open the
        // next write.
        if (end < n) state_ = State::stringEscape;
        i = end < n ? end + 1 : n;
        break;
      }
      case State::stringEscape:
        if (d[i] == '\\') {
          state_ = State::ground;
          ++i;
        } else {
          // Any other byte after ESC ends the string and begins a new sequence.
          state_ = State::escape;
        }
        break;
    }
  }
}

Result<std::size_t> TerminalWriter::write(std::span<const std::uint8_t> data) {
  // Held until next_ returns, so writes go out in the order in which the state machine saw them.
  std::lock_guard lk(mu_);
  out_.clear();
  copied_ = 0;
  changed_ = false;
  if (options_.blackDefault && !penSet_) {
    out_ += kPen;
    changed_ = true;
    penSet_ = true;
  }
  adapt(data);
  // Nothing was flushed or added, so the input can go on without a copy.
  if (!changed_) return next_->write(data);
  flushUpTo(data, data.size());
  auto wrote = next_->write({reinterpret_cast<const std::uint8_t*>(out_.data()), out_.size()});
  if (!wrote) return wrote;
  // Reports the caller's own byte count, since the adapted output may be longer or shorter.
  return data.size();
}

std::shared_ptr<Writer> writerFor(std::shared_ptr<Writer> next, const TerminalInfo& t) {
  TerminalWriter::Options o;
  o.utf8 = t.charset == Charset::utf8;
  o.blackDefault = !t.cterm;
  o.plainArrows = !t.cterm && !o.utf8;
  // plainArrows needs no test here: it is set only when blackDefault is.
  if (!o.utf8 && !o.blackDefault) return next;
  return std::make_shared<TerminalWriter>(std::move(next), o);
}

}  // namespace vidlark::term
