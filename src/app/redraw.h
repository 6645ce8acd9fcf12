// Ctrl-L and window changes outside a playback: the terminal measured again,
// then the whole screen drawn again from its layers (term/redraw.h).
#pragma once

#include "app/door.h"

namespace vidlark::app {

/// Asks the terminal its size; while it is below 80 x 24 shows the size
/// notice and asks again every second until it is large enough or stops
/// answering; then picks the layout for the size and draws every screen
/// layer. Runs on the thread that reads the caller's keys.
void redrawWholeScreen(Session& s);

}  // namespace vidlark::app
