#include "app/redraw.h"

#include <chrono>
#include <thread>

#include "platform/log.h"
#include "screen/size_notice.h"
#include "term/layout.h"
#include "term/probe.h"
#include "term/redraw.h"

namespace vidlark::app {

namespace {
// A terminal answers the size query in one round trip; a BBS's line may add
// a second or so.
constexpr auto kAnswerWait = std::chrono::milliseconds(1500);
constexpr auto kAskAgain = std::chrono::seconds(1);
}  // namespace

void redrawWholeScreen(Session& s) {
  Writer& w = *s.writer;
  vlog("redraw: the whole screen");
  term::CellSize shown{};
  for (;;) {
    const auto size = term::measureSize(*s.input, w, kAnswerWait);
    if (!size) break;
    s.terminal.cols = size->cols;
    s.terminal.rows = size->rows;
    if (term::screenFits(s.terminal)) break;
    if (*size != shown) {
      vlog("redraw: %dx%d is too small for the TV; waiting for a larger window", size->cols, size->rows);
      screen::drawTooSmall(w, size->cols, size->rows);
      shown = *size;
    }
    std::this_thread::sleep_for(kAskAgain);
  }
  term::useLayoutFor(s.terminal);
  term::drawLayers(w);
}

}  // namespace vidlark::app
