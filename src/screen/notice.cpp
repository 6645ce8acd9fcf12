/*
 * Builds each notice as one string of cursor moves, colours and text, writes it, then blocks on
 * the caller's input. The error notice passes its text through wrapError, keeps its drawing
 * function registered as a screen layer while it waits, and puts the TV back afterwards. The
 * unsupported-terminal notice clears the whole screen itself, uses no layer and returns to its
 * caller after a single bounded read.
 */
#include "screen/notice.h"

#include "base/text.h"
#include "screen/music_cue.h"
#include "screen/status.h"
#include "screen/tv.h"
#include "term/control_sequence.h"
#include "term/redraw.h"

namespace vidlark::screen {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string joinWords(std::string_view message) {
  std::string out;
  std::size_t i = 0;
  while (i < message.size()) {
    while (i < message.size() && isSpace(message[i])) ++i;
    std::size_t start = i;
    while (i < message.size() && !isSpace(message[i])) ++i;
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(message.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> wrapError(std::string_view message, int width) {
  // A width below 1 becomes 1, because a cut of 0 would leave rest unchanged and the loop would
  // not end.
  const std::size_t w = width < 1 ? 1 : static_cast<std::size_t>(width);
  std::string text = joinWords(message);
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (rest.size() > w) {
    std::size_t cut = rest.substr(0, w).rfind(' ');
    // With width 51, a last blank at 45 ends the line there, while one at 38 is ignored and the
    // line breaks at 51, even inside a word. Widths up to 41 break hard every time.
    if (cut == std::string_view::npos || cut <= 40) cut = w;
    lines.emplace_back(rest.substr(0, cut));
    rest = trimSpace(rest.substr(cut));
  }
  if (!rest.empty()) lines.emplace_back(rest);
  return lines;
}

void showFatal(Writer& w, term::ConnInput& in, const bbs::UserInfo& user, std::string_view message) {
  playCue(w, kErrorCue);
  // Made printable before wrapping, so that the widths are measured on the text that is sent.
  auto lines = wrapError(printableText(message), 51);
  std::string s = "\033[91m\033[1m" + cursorPos(5, 11) + "ERROR\033[0m";
  // Lines go to rows 6 to 21; further ones are dropped.
  for (std::size_t i = 0; i < lines.size() && i < 16; ++i)
    s += cursorPos(6 + static_cast<int>(i), 11) + "\033[37m" + lines[i] + "\033[0m";
  const term::DrawFn draw = [&](Writer& out) {
    clearScreenArea(out);
    put(out, s);
    setStatus(out, "\33[93mpress ENTER to continue\33[0m");
  };
  draw(w);
  {
    // The inner block ends the layer before the TV is drawn, and while draw and the string it
    // refers to still exist.
    term::ScreenLayer layer(draw);
    term::waitForKey(in);
  }
  drawTV(w, user);
}

void showUnsupportedAndExit(Writer& w, term::ConnInput& in, std::chrono::steady_clock::duration wait) {
  // 58 edge cells between corners at columns 10 and 69, the same columns as the side walls.
  const std::string edge(58, '\315');
  std::string s = "\033[2J\033[H\033[?25l";
  s += cursorPos(6, 10) + "\033[91m\311" + edge + "\273";
  for (int row = 7; row <= 13; ++row) s += cursorPos(row, 10) + "\272" + std::string(58, ' ') + cursorPos(row, 69) + "\272";
  s += cursorPos(14, 10) + "\310" + edge + "\274";
  s += cursorPos(7, 12) + "\033[93m\033[1mVIDLARK 3000\033[0m\033[37m";
  s += cursorPos(8, 12) + "Your terminal does not support Sixel graphics.";
  s += cursorPos(9, 12) + "This door requires \033[96mSyncTERM\033[37m or another sixel-";
  s += cursorPos(10, 12) + "capable client (foot, WezTerm, xterm -ti vt340, mlterm).";
  s += cursorPos(11, 12) + "\033[90mTested terminals that WON'T work here:";
  s += cursorPos(12, 12) + "\033[90m  NetRunner, MagiTerm, IGTerm, classic PuTTY";
  s += cursorPos(13, 12) + "\033[93mpress ENTER to disconnect\033[0m";
  put(w, s);
  (void)in.readSome(std::chrono::steady_clock::now() + wait, 64);
  put(w, "\033[0m\033[?25h\r\n");
}

}  // namespace vidlark::screen
