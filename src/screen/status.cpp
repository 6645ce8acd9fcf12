#include "screen/status.h"

#include <chrono>
#include <string>
#include <thread>

#include "base/text.h"
#include "term/layout.h"

namespace vidlark::screen {

void setStatus(Writer& w, std::string_view text) {
  const int row = term::layout().statusRow;
  std::string s = cursorPos(row, 1) + "\033[K" + cursorPos(row, 2);
  s += text;
  s += "\033[0m";
  put(w, s);
}

void flashStatus(Writer& w, std::string_view text) {
  setStatus(w, text);
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
}

std::string fitCells(std::string_view text, int cells) {
  if (cells < 1) return {};
  if (text.size() <= static_cast<std::size_t>(cells)) return std::string(text);
  std::string s(text.substr(0, static_cast<std::size_t>(cells - 1)));
  s += '\257';
  return s;
}

std::string fitPieces(const std::vector<StatusPiece>& pieces, int cells) {
  std::string s;
  int left = cells;
  for (const auto& p : pieces) {
    if (left < 1) break;
    const bool fits = p.text.size() <= static_cast<std::size_t>(left);
    s += p.sgr;
    s += fits ? p.text : fitCells(p.text, left);
    if (!fits) break;
    left -= static_cast<int>(p.text.size());
  }
  return s;
}

}  // namespace vidlark::screen
