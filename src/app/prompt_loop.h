// The prompt loop: reads the caller's commands until quit or end of input and
// dispatches them (quit, add, edit, library, link, search, channel buttons).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/door.h"
#include "app/playback.h"
#include "library/stream_entry.h"
#include "term/playback_control.h"

namespace vidlark::app {

/// Plays one video and returns how it ended: once the TV is idle again, or
/// with the picture still up when a channel key ended it.
using PlayFn = std::function<term::PlaybackEnd(const PlayRequest& r)>;

/// Returns when the caller quits or the connection ends (Ctrl-C included).
void runPromptLoop(Session& s, const PlayFn& play);

/// Library position for a channel button press (1 up, 2 down) after last was
/// chosen last (-1: none yet) in a library of n > 0 entries. Down steps
/// forward and wraps; up steps back, from the first (or none) to the last.
/// A last beyond the end of a library that has shrunk gives the last entry
/// for up and the first for down.
int channelStep(int last, int direction, int n);

}  // namespace vidlark::app
