// The prompt loop: reads the caller's commands until quit or end of input and
// dispatches them (quit, add, edit, library, link, search, channel buttons).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/door.h"
#include "library/stream_entry.h"

namespace vidlark::app {

/// Plays one link and returns once the TV is idle again.
using PlayFn = std::function<void(const std::string& url)>;

/// Returns when the caller quits or the connection ends (Ctrl-C included).
void runPromptLoop(Session& s, const PlayFn& play);

/// Library position for a channel button press (1 up, 2 down) after last was
/// chosen last (-1: none yet) in a library of n > 0 entries. Down steps
/// forward and wraps; up steps back, from the first (or none) to the last.
/// A last beyond the end of a library that has shrunk gives the last entry
/// for up and the first for down.
int channelStep(int last, int direction, int n);

}  // namespace vidlark::app
