// Where the caller is in the video while it plays: elapsed time, the duration
// when known, a small progress bar, PAUSED, and the playback key hint, on the
// prompt row (the prompt is not shown while a video plays).
#pragma once

#include <optional>
#include <string>

#include "base/io.h"

namespace vidlark::screen {

struct Progress {
  double elapsed = 0;               ///< seconds into the video
  std::optional<double> duration;  ///< seconds, when known
  bool paused = false;
};

/// "mm:ss" (or "h:mm:ss" from an hour on) of whole seconds; negative as 0.
std::string clockText(double seconds);

/// The progress line for p, as drawn on the prompt row (cursor moves,
/// colours and text), fitting columns 1-79.
std::string progressLine(const Progress& p);

/// Draws progressLine(p). The caller holds the door's output lock.
void drawProgress(Writer& w, const Progress& p);

}  // namespace vidlark::screen
