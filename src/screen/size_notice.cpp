/*
 * Both notices share noticeHead and differ in how they end: drawTooSmall returns at once with the
 * cursor still hidden, while showTooSmallAndExit waits and then restores it.
 */
#include "screen/size_notice.h"

#include <string>

#include "base/text.h"
#include "term/layout.h"

namespace vidlark::screen {

namespace {

std::string noticeHead(int cols, int rows) {
  std::string s = "\033[0m\033[2J\033[H\033[?25l";
  s += "\033[1mVIDLARK 3000\033[0m\r\n\r\n";
  s += "This door needs a terminal of at least\r\n";
  s += strf("%d columns by %d rows; yours is\r\n", term::kMinCols, term::kMinRows);
  s += strf("%d x %d. Make the window larger and\r\n", cols, rows);
  return s;
}

}  // namespace

void drawTooSmall(Writer& w, int cols, int rows) {
  put(w, noticeHead(cols, rows) + "the TV comes back.");
}

void showTooSmallAndExit(Writer& w, term::ConnInput& in, int cols, int rows, std::chrono::steady_clock::duration wait) {
  std::string s = noticeHead(cols, rows);
  s += "call again.\r\n\r\n";
  s += "press ENTER to disconnect";
  put(w, s);
  (void)in.readSome(std::chrono::steady_clock::now() + wait, 64);
  // The read's result is dropped, so a key, a timeout and failed input all reach this reset.
  put(w, "\033[0m\033[?25h\r\n");
}

}  // namespace vidlark::screen
