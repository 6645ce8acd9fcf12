#include "term/line_editor.h"

#include <algorithm>

#include "base/text.h"
#include "platform/log.h"
#include "term/keys.h"
#include "term/layout.h"
#include "term/mouse.h"

namespace vidlark::term {

namespace {

constexpr std::string_view kShowCursor = "\033[?25h";
constexpr std::string_view kHideCursor = "\033[?25l";
// CP437 glyphs, drawn in the echo's colour: text scrolled out on the left, and a full line.
constexpr char kScrolledMark = '\256';
constexpr char kFullMark = '\376';

// What the field shows of the line. Up to width-1 bytes the line is echoed
// byte by byte, as typed; a longer line is drawn whole, once no more input is
// waiting, so a paste costs one redraw instead of one per byte.
class Field {
 public:
  Field(Writer& w, int row, int col, std::size_t width) : w_(w), row_(row), col_(col), width_(std::max<std::size_t>(width, 3)) {}

  /// settled: no more input is waiting.
  void show(const std::string& line, bool settled) {
    const std::size_t n = line.size();
    if (n < width_) {
      if (scrolled_) {
        // Back from a scrolled view: the line and blanks over the rest of the field.
        put(w_, cursorPos(row_, col_) + line + std::string(width_ - n, ' ') + cursorPos(row_, col_ + static_cast<int>(n)));
      } else if (n > echoed_) {
        put(w_, std::string_view(line).substr(echoed_));
      } else {
        std::string s;
        for (std::size_t i = n; i < echoed_; ++i) s += "\b \b";
        if (!s.empty()) put(w_, s);
      }
      scrolled_ = false;
      echoed_ = n;
      return;
    }
    if (!settled) return;
    std::string s = cursorPos(row_, col_);
    s += kScrolledMark;
    s.append(line, n - (width_ - 2), width_ - 2);
    s += n >= kMaxLineBytes ? kFullMark : ' ';
    s += cursorPos(row_, col_ + static_cast<int>(width_) - 1);
    if (scrolled_ && s == drawn_) return;
    put(w_, s);
    drawn_ = std::move(s);
    scrolled_ = true;
  }

 private:
  Writer& w_;
  int row_, col_;
  std::size_t width_;
  std::size_t echoed_ = 0;  // bytes echoed while not scrolled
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
  std::string line;
  KeyReader keys(in, [](std::uint8_t b) { vlogKey("readLine: byte=0x%02x (%s)", b, quoteChar(b).c_str()); });
  auto erase = [&] {
    vlogKey("readLine: backspace, buf-len-before=%d", static_cast<int>(line.size()));
    if (line.empty()) return;
    line.pop_back();
    field.show(line, in.buffered() == 0);
  };
  for (;;) {
    auto k = keys.next();
    if (!k) {
      put(w, kHideCursor);
      return fail(k.error());
    }
    if (k->fromSequence()) vlogKey("readLine: swallowed ESC%s", k->body.c_str());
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
      case Key::escape:
        // ESC and a byte right behind it go together (an Alt chord); a second
        // ESC may begin a sequence. A lone ESC does nothing.
        if (k->byte != 0 && k->byte != 0x1b) (void)in.readByte();
        continue;
      case Key::text:
        if (k->byte > 0x7e) continue;
        // Past the limit the key is dropped, but a paste that ran into it still needs its last redraw.
        if (line.size() < kMaxLineBytes) line += static_cast<char>(k->byte);
        field.show(line, in.buffered() == 0);
        continue;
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
  const int row = layout().promptRow;
  const int col = static_cast<int>(label.size()) + 8;
  // A long label leaves less than 50 columns before the screen's right edge.
  auto line = readLine(in, w, row, col, static_cast<std::size_t>(std::clamp(81 - col, 3, 50)));
  put(w, cursorPos(row, 1) + "\033[K");
  if (!line) return std::string();
  return std::string(trimSpace(*line));
}

}  // namespace vidlark::term
