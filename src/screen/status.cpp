/*
 * Draws messages on the status row and keeps, in a process-wide atomic, a note of what the row
 * shows. setStatus makes that note itself; code that draws the row by other means has to call
 * noteStatusRow. fitCells and fitPieces only build strings and count one byte as one cell.
 */
#include "screen/status.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/text.h"
#include "term/layout.h"

namespace vidlark::screen {

namespace {
std::atomic<StatusRow> statusRow{StatusRow::callerLine};
}  // namespace

StatusRow statusRowShows() { return statusRow.load(); }
void noteStatusRow(StatusRow what) { statusRow.store(what); }

void setStatus(Writer& w, std::string_view text) {
  noteStatusRow(StatusRow::message);
  const int row = term::layout().statusRow;
  std::string s = cursorPos(row, 1) + "\033[K" + cursorPos(row, 2);
  s += text;
  s += "\033[0m";
  put(w, s);
}

namespace {
std::atomic<std::chrono::milliseconds::rep> flashHold{900};
}  // namespace

void flashStatus(Writer& w, std::string_view text) {
  setStatus(w, text);
  const std::chrono::milliseconds hold{flashHold.load()};
  // A zero or negative hold skips the sleep.
  if (hold > std::chrono::milliseconds::zero()) std::this_thread::sleep_for(hold);
}

std::chrono::milliseconds setFlashHold(std::chrono::milliseconds hold) {
  return std::chrono::milliseconds{flashHold.exchange(hold.count())};
}

std::string fitCells(std::string_view text, int cells) {
  if (cells < 1) return {};
  if (text.size() <= static_cast<std::size_t>(cells)) return std::string(text);
  // ABCDEF in 4 cells becomes ABC and the mark; in 1 cell, the mark alone.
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
    // A cut piece has used up the remaining cells, so nothing may follow it.
    if (!fits) break;
    left -= static_cast<int>(p.text.size());
  }
  return s;
}

}  // namespace vidlark::screen
