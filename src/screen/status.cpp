/*
 * Writes a message to the current layout's status row in one put, optionally holding the calling
 * thread afterwards.
 */
#include "screen/status.h"

#include <chrono>
#include <string>
#include <thread>

#include "base/text.h"
#include "term/layout.h"

namespace vidlark::screen {

void setStatus(Writer& w, std::string_view text) {
  const int row = term::layout().statusRow;
  // Erasing from column 1 clears the cell before the text too.
  std::string s = cursorPos(row, 1) + "\033[K" + cursorPos(row, 2);
  s += text;
  s += "\033[0m";
  put(w, s);
}

void flashStatus(Writer& w, std::string_view text) {
  setStatus(w, text);
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
}

}  // namespace vidlark::screen
