// One playback: title lookup, the now-playing line, then the player, the
// audio streamer and the key pump side by side until the player returns.
#pragma once

#include <string>

#include "app/door.h"
#include "term/playback_control.h"

namespace vidlark::app {

/// What to play, and what is known of it beforehand.
struct PlayRequest {
  std::string url;
  /// The library entry's own title or the search result's; empty: looked up
  /// with the tools, together with the duration.
  std::string title;
  int durationSeconds = 0;  ///< 0: unknown
};

/// Plays r.url on the caller's TV while the caller's keys pause, seek and
/// change the channel, and returns how the playback ended. Returns with the
/// TV idle again (after an error notice when the lookup or the player
/// failed), except after a channel key: the picture and the now-playing line
/// then stay until the next playback replaces them. Nothing else may read the
/// caller's input or write to the screen meanwhile.
term::PlaybackEnd playLink(Session& s, const PlayRequest& r);

/// The title as shown on the now-playing line: source::titleText, at most 30
/// columns (29 and "»" when longer).
std::string shownTitle(const std::string& title);

}  // namespace vidlark::app
