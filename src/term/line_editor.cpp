#include "term/line_editor.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/log.h"
#include "term/keys.h"
#include "term/layout.h"
#include "term/mouse.h"
#include "term/redraw.h"
#include "term/terminal_writer.h"

namespace vidlark::term {

namespace {

constexpr std::string_view kShowCursor = "\033[?25h";
constexpr std::string_view kHideCursor = "\033[?25l";
// CP437 glyphs, drawn in the echo's colour: text scrolled out on the left, and a full line.
constexpr char kScrolledMark = '\256';
constexpr char kFullMark = '\376';

// One character of the line: its UTF-8 bytes in the line, how it goes to the
// terminal, and the columns it takes there.
struct Glyph {
  std::size_t bytes = 1;
  std::string shown;
  int cells = 1;
};

// A typed character as the terminal shows it: ASCII as itself; on a UTF-8
// terminal the UTF-8 past the CP437 translation, on a CP437 one its CP437
// byte (CP437 has it: the caller typed it).
Glyph glyphFor(std::string_view utf8Char, bool utf8Terminal) {
  Glyph g;
  g.bytes = utf8Char.size();
  if (utf8Char.size() == 1) {
    g.shown = std::string(utf8Char);
    return g;
  }
  const utf8::Decoded d = utf8::decode(utf8Char, 0);
  if (utf8Terminal) {
    g.shown = rawText(utf8Char);
    g.cells = utf8::columns(d.cp);
  } else {
    const int b = cp437ByteFor(d.cp);
    g.shown = b < 0 ? std::string("?") : std::string(1, static_cast<char>(b));
  }
  return g;
}

// What the field shows of the line. While the line takes fewer columns than
// the field it is echoed key by key, as typed; a longer line is drawn whole,
// once no more input is waiting, so a paste costs one redraw instead of one
// per key.
class Field {
 public:
  Field(Writer& w, int row, int col, std::size_t width) : w_(w), row_(row), col_(col), width_(std::max<std::size_t>(width, 3)) {}

  /// The screen was drawn again: the next show draws the whole field.
  void forget() {
    scrolled_ = true;
    drawn_.clear();
  }

  /// settled: no more input is waiting; full: the line holds kMaxLineBytes.
  void show(const std::vector<Glyph>& line, bool settled, bool full) {
    int cells = 0;
    for (const Glyph& g : line) cells += g.cells;
    const auto width = static_cast<int>(width_);
    if (cells < width) {
      if (scrolled_) {
        // Back from a scrolled view: the line and blanks over the rest of the field.
        std::string s = cursorPos(row_, col_);
        for (const Glyph& g : line) s += g.shown;
        s += std::string(static_cast<std::size_t>(width - cells), ' ') + cursorPos(row_, col_ + cells);
        put(w_, s);
      } else if (line.size() > echoed_) {
        std::string s;
        for (std::size_t i = echoed_; i < line.size(); ++i) s += line[i].shown;
        put(w_, s);
      } else {
        std::string s;
        for (int i = cells; i < echoedCells_; ++i) s += "\b \b";
        if (!s.empty()) put(w_, s);
      }
      scrolled_ = false;
      echoed_ = line.size();
      echoedCells_ = cells;
      return;
    }
    if (!settled) return;
    // The end of the line that fits between the mark and the last cell.
    std::size_t from = line.size();
    int shownCells = 0;
    while (from > 0 && shownCells + line[from - 1].cells <= width - 2) shownCells += line[--from].cells;
    std::string s = cursorPos(row_, col_);
    s += kScrolledMark;
    s += std::string(static_cast<std::size_t>(width - 2 - shownCells), ' ');
    for (std::size_t i = from; i < line.size(); ++i) s += line[i].shown;
    s += full ? kFullMark : ' ';
    s += cursorPos(row_, col_ + width - 1);
    if (scrolled_ && s == drawn_) return;
    put(w_, s);
    drawn_ = std::move(s);
    scrolled_ = true;
  }

 private:
  Writer& w_;
  int row_, col_;
  std::size_t width_;
  std::size_t echoed_ = 0;  // characters echoed while not scrolled
  int echoedCells_ = 0;     // and their columns
  bool scrolled_ = false;
  std::string drawn_;  // the last scrolled view written
};

// The direction a key stands for, 0 for none.
int directionOf(const KeyEvent& k) {
  if (k.key == Key::up) return kChannelUp;
  if (k.key == Key::down) return kChannelDown;
  if (k.key == Key::mouse) return channelButtonAt(k.mouse);
  return 0;
}

}  // namespace

Result<std::string> readLine(ConnInput& in, Writer& w, int row, int col, std::size_t width, const LineHook& hook) {
  put(w, cursorPos(row, col) + "\033[K" + std::string(kShowCursor));
  Field field(w, row, col, width);
  const bool utf8Terminal = layout().utf8;
  std::string line;            // UTF-8
  std::vector<Glyph> glyphs;   // the line's characters
  std::string pending;         // a UTF-8 character's first bytes, from a UTF-8 terminal
  KeyReader keys(in, [](std::uint8_t b) { vlogKey("readLine: byte=0x%02x (%s)", b, quoteChar(b).c_str()); });
  auto refresh = [&] { field.show(glyphs, in.buffered() == 0, line.size() >= kMaxLineBytes); };
  auto erase = [&] {
    vlogKey("readLine: backspace, buf-len-before=%d", static_cast<int>(line.size()));
    if (glyphs.empty()) return;
    line.resize(line.size() - glyphs.back().bytes);
    glyphs.pop_back();
    refresh();
  };
  // Past the limit a key is dropped, but a paste that ran into it still needs its last redraw.
  auto type = [&](std::string_view utf8Char) {
    if (line.size() + utf8Char.size() <= kMaxLineBytes) {
      line.append(utf8Char);
      glyphs.push_back(glyphFor(utf8Char, utf8Terminal));
    }
    refresh();
  };
  for (;;) {
    auto k = keys.next();
    if (!k) {
      put(w, kHideCursor);
      return fail(k.error());
    }
    if (k->fromSequence()) vlogKey("readLine: swallowed ESC%s", k->body.c_str());
    // A character's bytes come one text key each; anything else ends one cut short.
    if (k->key != Key::text || k->byte < 0x80) pending.clear();
    switch (k->key) {
      case Key::ctrlC:
        put(w, kHideCursor);
        return fail(Error::endOfInput());
      case Key::backspace:
      case Key::del:
        erase();
        continue;
      case Key::enter:
        // CR LF in one burst is one Enter; an LF that comes later is a line of its own.
        if (k->byte == 13) keys.takeJoinedLF();
        put(w, kHideCursor);
        return line;
      case Key::redraw:
        redrawScreen();
        put(w, cursorPos(row, col) + "\033[K" + std::string(kShowCursor));
        field.forget();
        refresh();
        continue;
      case Key::escape:
        // ESC and a byte right behind it go together (an Alt chord); a second
        // ESC may begin a sequence. A lone ESC does nothing.
        if (k->byte != 0 && k->byte != 0x1b) (void)in.readByte();
        continue;
      case Key::text: {
        if (k->byte < 0x7f) {
          type(std::string(1, static_cast<char>(k->byte)));
          continue;
        }
        if (k->byte == 0x7f) continue;
        std::string utf8Char;
        if (utf8Terminal) {
          pending += static_cast<char>(k->byte);
          const utf8::Decoded d = utf8::decode(pending, 0);
          if (d.cp == utf8::kInvalid) {
            // Not yet whole, or never: a byte that cannot start or go on with one goes.
            const auto lead = static_cast<unsigned char>(pending[0]);
            const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
            const bool continues = pending.size() == 1 || (k->byte & 0xC0) == 0x80;
            if (need == 0 || pending.size() >= need || !continues) pending.clear();
            continue;
          }
          pending.clear();
          if (utf8::isControlOrFormat(d.cp) || utf8::isCombining(d.cp)) continue;
          utf8::append(utf8Char, d.cp);
        } else {
          // A CP437 terminal sends its letters as CP437 bytes: the accented
          // Latin ones (0x80-0xA8, with the currency signs and ordinals
          // among them), "¡" and the Greek ones; its box and block glyphs go.
          const std::uint8_t b = k->byte;
          if (!(b <= 0xA8 || b == 0xAD || (b >= 0xE0 && b <= 0xEB))) continue;
          utf8Char = std::string(cp437Glyph(b));
        }
        type(utf8Char);
        continue;
      }
      default:
        if (int dir = directionOf(*k); dir != 0 && hook && hook(dir)) {
          put(w, kHideCursor);
          return std::string();
        }
        continue;
    }
  }
}

std::string promptFrame(std::string_view label) {
  const int row = layout().promptRow;
  std::string s = cursorPos(row, 1) + "\033[K" + cursorPos(row, 2);
  s += "\033[96m[ \033[93m";
  s += label;
  s += "\033[96m ]\033[90m \257 \033[97m";
  return s;
}

std::string promptLine(Writer& w, ConnInput& in, std::string_view label) {
  put(w, promptFrame(label));
  ScreenLayer frame([&](Writer& out) { put(out, promptFrame(label)); });
  const int row = layout().promptRow;
  const int col = static_cast<int>(label.size()) + 8;
  // A long label leaves less than 50 columns before the screen's right edge.
  auto line = readLine(in, w, row, col, static_cast<std::size_t>(std::clamp(81 - col, 3, 50)));
  put(w, cursorPos(row, 1) + "\033[K");
  if (!line) return std::string();
  return std::string(trimSpace(*line));
}

}  // namespace vidlark::term
