// The caller's keys while a video plays: stop keys end the playback; Space
// pauses and resumes; the arrows and paging keys seek; Up, Down and clicks
// on the channel buttons end it for the previous or next library entry.
#pragma once

#include <functional>

#include "term/conn_input.h"
#include "term/playback_control.h"
#include "term/stop_signal.h"

namespace vidlark::term {

/// The keys for the level of a sound the terminal plays itself.
enum class SoundKey { louder, quieter, mute };
/// Called on the key thread for each sound key.
using SoundKeys = std::function<void(SoundKey)>;

/// What the playback's screen does with Ctrl-L and the terminal's cursor
/// reports; called on the key thread. Either may be empty.
struct ScreenKeys {
  std::function<void()> redraw;
  std::function<void(int cols, int rows)> size;  ///< a cursor report: rows and columns, from 1
};

/// Reads in until the playback ends and acts on each key:
/// - Ctrl-C, Enter (CR or LF), "q", "Q", a lone ESC: end(PlaybackEnd::stopKey);
/// - Space: togglePause();
/// - Left/Right: seekBy(-10/+10); Page Up (ESC "[5~" or SyncTERM's
///   ESC "[V")/Shift+Left: seekBy(-60); Page Down (ESC "[6~" or SyncTERM's
///   ESC "[U")/Shift+Right: seekBy(+60);
/// - Up, or a press on the channel-up button: end(PlaybackEnd::channelUp);
///   Down or the channel-down button: end(PlaybackEnd::channelDown);
/// - the terminal's answer to a status request: statusAnswered();
/// - Ctrl-L: screen.redraw(); a cursor report: screen.size(col, row);
/// - with sound set: "+" or "=" sound(louder), "-" or "_" sound(quieter),
///   "m" or "M" sound(mute); without it these are ignored;
/// - anything else, other sequences included: ignored.
/// A failed read raises the stop signal (logged). When the stop is raised by
/// someone else (the video ended) it returns without consuming another
/// byte. Run it on a thread of its own and join that thread before anything
/// else reads in.
void keyPump(ConnInput& in, PlaybackControl& control, const SoundKeys& sound = {}, const ScreenKeys& screen = {});

/// The pump without playback control: only the stop keys act, raising stop;
/// every other key, the cursor keys, clicks and status answers among them,
/// is ignored.
void keyPump(ConnInput& in, StopSignal& stop);

}  // namespace vidlark::term
