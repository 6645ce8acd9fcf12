#include "term/line_editor.h"

#include "base/text.h"
#include "platform/log.h"
#include "term/control_sequence.h"
#include "term/layout.h"
#include "term/mouse.h"

namespace vidlark::term {

namespace {

constexpr std::string_view kShowCursor = "\033[?25h";
constexpr std::string_view kHideCursor = "\033[?25l";

void erase(Writer& w, std::string& line) {
  vlogKey("readLine: backspace, buf-len-before=%d", static_cast<int>(line.size()));
  if (line.empty()) return;
  line.pop_back();
  put(w, "\b \b");
}

// The direction a control-sequence body stands for, 0 for none. Delete ("3~")
// erases here and gives 0.
int directionOf(const std::string& body, Writer& w, std::string& line) {
  if (body.front() == '<') {
    auto m = parseSGRMouse(body);
    return m ? channelButtonAt(*m) : 0;
  }
  if (body.size() == 1) {
    if (body[0] == 'A') return kChannelUp;
    if (body[0] == 'B') return kChannelDown;
    return 0;
  }
  if (body == "3~") erase(w, line);
  return 0;
}

}  // namespace

Result<std::string> readLine(ConnInput& in, Writer& w, int row, int col, std::size_t max, const LineHook& hook) {
  put(w, cursorPos(row, col) + "\033[K" + std::string(kShowCursor));
  std::string line;
  for (;;) {
    auto b = in.readByte();
    if (!b) {
      put(w, kHideCursor);
      return fail(b.error());
    }
    vlogKey("readLine: byte=0x%02x (%s)", *b, quoteChar(*b).c_str());
    switch (*b) {
      case 3:
        put(w, kHideCursor);
        return fail(Error::endOfInput());
      case 8:
      case 127:
        erase(w, line);
        continue;
      case 13:
        // CR LF in one burst is one Enter; an LF that comes later is a line of its own.
        if (in.buffered() > 0) {
          if (auto next = in.peekByte(); next && *next == 10) (void)in.readByte();
        }
        [[fallthrough]];
      case 10:
        put(w, kHideCursor);
        return line;
      case 27: {
        auto next = in.readByte();
        if (!next) {
          put(w, kHideCursor);
          return fail(next.error());
        }
        if (*next != '[') continue;
        std::string body = collectCSIBody(in);
        vlogKey("readLine: swallowed ESC[%s", body.c_str());
        if (body.empty()) continue;
        int dir = directionOf(body, w, line);
        if (dir != 0 && hook && hook(dir)) {
          put(w, kHideCursor);
          return std::string();
        }
        continue;
      }
      default:
        if (*b >= 0x20 && *b <= 0x7e && line.size() < max) {
          line += static_cast<char>(*b);
          put(w, std::string_view(&line.back(), 1));
        }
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
  auto line = readLine(in, w, row, static_cast<int>(label.size()) + 8, 50);
  put(w, cursorPos(row, 1) + "\033[K");
  if (!line) return std::string();
  return std::string(trimSpace(*line));
}

}  // namespace vidlark::term
