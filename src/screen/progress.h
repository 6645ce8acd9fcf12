// Where the caller is in the video while it plays: elapsed time, the duration
// when known, a small progress bar, PAUSED, and the playback key hints, on the
// prompt row (the prompt is not shown while a video plays). The hints take
// turns in their field, a few seconds of video each: the picture's keys, then
// the channel, sound and stop keys.
//
// Every field has a fixed width and the line covers columns 1-79 in one run,
// so each redraw overwrites the last one completely without erasing the row:
//   column  2-18  the time, "01:23 / 04:56" (both clocks as h:mm:ss once
//                 either reaches an hour), padded with blanks
//          20-31  the bar, 12 cells of half-cell steps; blank when the
//                 duration is unknown
//          33-40  " PAUSED ", " SEEKING" or " MUTED  " highlighted, or blanks
//          42-79  the key hint, padded with blanks
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/io.h"

namespace vidlark::screen {

struct Progress {
  double elapsed = 0;               ///< seconds into the video
  std::optional<double> duration;  ///< seconds, when known
  bool paused = false;
  bool seeking = false;  ///< a seek's target has no frame shown yet
  bool soundKeys = false;  ///< the terminal plays the sound: its level keys work
  bool muted = false;      ///< the caller muted it
};

/// The columns of the fields described above.
inline constexpr int kProgressTimeCol = 2;
inline constexpr int kProgressTimeWidth = 17;
inline constexpr int kProgressBarCol = 20;
inline constexpr int kProgressBarCells = 12;
inline constexpr int kProgressPausedCol = 33;
inline constexpr int kProgressPausedWidth = 8;
inline constexpr int kProgressHintCol = 42;
inline constexpr int kProgressHintWidth = 38;
/// The hints in turn: the first for the picture's keys (the arrows seek 10 s,
/// Page Up and Page Down 60 s), the second for the rest, with or without the
/// sound's level keys.
inline constexpr std::string_view kProgressHintPicture = "[Space]pause [\256\257]10s [PgUp/Dn]60s";
inline constexpr std::string_view kProgressHintRest = "[^v]chan [Q]stop";
inline constexpr std::string_view kProgressHintRestWithSound = "[^v]chan [+-]vol [M]ute [Q]stop";
/// Seconds of video each hint is shown for.
inline constexpr int kProgressHintSeconds = 5;

/// The hint shown at p.elapsed.
std::string_view progressHint(const Progress& p);

/// "mm:ss" (or "h:mm:ss" from an hour on) of whole seconds; negative or not
/// a number as 0.
std::string clockText(double seconds);

/// The progress line for p, as drawn on the prompt row (cursor moves,
/// colours and text), fitting columns 1-79. A duration that is not a positive
/// number counts as unknown; an elapsed time past the duration fills the bar.
std::string progressLine(const Progress& p);

/// Draws progressLine(p). The caller holds the door's output lock.
void drawProgress(Writer& w, const Progress& p);

}  // namespace vidlark::screen
