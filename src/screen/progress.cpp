#include "screen/progress.h"

#include <cmath>

#include "base/text.h"
#include "term/layout.h"

namespace vidlark::screen {

std::string clockText(double seconds) {
  long s = seconds > 0 && std::isfinite(seconds) ? static_cast<long>(seconds) : 0;
  if (s >= 3600) return strf("%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return strf("%02ld:%02ld", s / 60, s % 60);
}

std::string progressLine(const Progress& p) {
  const int row = term::layout().promptRow;
  std::string s = cursorPos(row, 1) + "\033[K" + cursorPos(row, 2) + "\033[97m" + clockText(p.elapsed);
  if (p.duration) s += " / " + clockText(*p.duration);
  s += "\033[0m";
  if (p.paused) s += "  \033[93mPAUSED\033[0m";
  return s;
}

void drawProgress(Writer& w, const Progress& p) { put(w, progressLine(p)); }

}  // namespace vidlark::screen
