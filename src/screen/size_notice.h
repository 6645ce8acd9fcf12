// The notice for a terminal too small for the TV (fewer than 80 columns or 24
// rows): the last screen of a door that starts on one, or shown until a
// window that shrank grows again. Plain lines of at most 40 columns in
// the terminal's own colours, no cursor addressing, so that it reads on any
// size and any default colours.
#pragma once

#include <chrono>

#include "base/io.h"
#include "screen/notice.h"
#include "term/conn_input.h"

namespace vidlark::screen {

/// The notice while the door waits for a window that shrank to grow again:
/// clears the screen, hides the cursor, names both sizes (cols x rows, in
/// cells) and says the TV comes back. Waits for nothing.
void drawTooSmall(Writer& w, int cols, int rows);

/// Clears the screen, names the size the door needs and the terminal's (cols
/// x rows, in cells), waits until the caller sends anything (discarded) or
/// `wait` passes or input fails, then resets the attributes, shows the cursor
/// and starts a new line.
void showTooSmallAndExit(Writer& w, term::ConnInput& in, int cols, int rows,
                         std::chrono::steady_clock::duration wait = kUnsupportedWait);

}  // namespace vidlark::screen
