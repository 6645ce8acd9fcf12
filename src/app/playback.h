// One playback: title lookup, the now-playing line, then the player, the
// audio streamer and the key pump side by side until the player returns.
#pragma once

#include <string>

#include "app/door.h"

namespace vidlark::app {

/// Plays url on the caller's TV and returns with the TV idle again (after an
/// error notice when the lookup or the player failed). Nothing else may read
/// the caller's input or write to the screen meanwhile.
void playLink(Session& s, const std::string& url);

/// The title as shown on the now-playing line: printable ASCII, at most 30
/// bytes (29 and "\257" when longer).
std::string shownTitle(const std::string& title);

}  // namespace vidlark::app
