// The caller's keys while a video plays: stop keys end the playback; Space
// pauses and resumes; the arrows and paging keys seek; Up, Down and clicks
// on the channel buttons end it for the previous or next library entry.
#pragma once

#include "term/conn_input.h"
#include "term/playback_control.h"
#include "term/stop_signal.h"

namespace vidlark::term {

/// Reads in until the playback ends and acts on each key:
/// - Ctrl-C, Enter (CR or LF), "q", "Q", a lone ESC: end(PlaybackEnd::stopKey);
/// - Space: togglePause();
/// - Left/Right: seekBy(-10/+10); Page Up/Shift+Left: seekBy(-60);
///   Page Down/Shift+Right: seekBy(+60);
/// - Up, or a press on the channel-up button: end(PlaybackEnd::channelUp);
///   Down or the channel-down button: end(PlaybackEnd::channelDown);
/// - the terminal's answer to a status request: statusAnswered();
/// - anything else, other sequences included: ignored.
/// A failed read raises the stop signal (logged). When the stop is raised by
/// someone else (the video ended) it returns without consuming another
/// byte. Run it on a thread of its own and join that thread before anything
/// else reads in.
void keyPump(ConnInput& in, PlaybackControl& control);

/// The pump without playback control: only the stop keys act, raising stop;
/// every other key, the cursor keys, clicks and status answers among them,
/// is ignored.
void keyPump(ConnInput& in, StopSignal& stop);

}  // namespace vidlark::term
