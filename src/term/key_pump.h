// The caller's keys while a video plays: a stop key ends the playback, cursor
// keys and mouse reports are swallowed, everything else is ignored.
#pragma once

#include "term/conn_input.h"
#include "term/stop_signal.h"

namespace vidlark::term {

/// Reads in until the caller presses a stop key (Ctrl-C, CR, LF, "q", "Q", or
/// an ESC that does not start a control sequence) or the input fails, and then
/// raises stop. When stop is raised by someone else (the video ended) it
/// returns without consuming another byte. Run it on a thread of its own and
/// join that thread before anything else reads in.
void keyPump(ConnInput& in, StopSignal& stop);

}  // namespace vidlark::term
