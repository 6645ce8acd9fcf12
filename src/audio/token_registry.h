// The videos offered to the caller's browser: each registered under a random
// token that becomes the last part of its link. An entry stays until its
// playback ends; until then its token may be opened any number of times.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/error.h"

namespace vidlark::audio {

struct AudioRegEntry {
  std::string ytURL;                                ///< the video's watch URL
  std::chrono::steady_clock::time_point startedAt;  ///< when it was registered
};

/// 8 lowercase hexadecimal digits from 4 bytes of the system's secure random
/// source; fails (never weakens) when that source fails.
Result<std::string> genToken();

/// Registers url under a new token, with the current time, and returns the
/// token. A token equal to an existing one replaces that entry. Fails only
/// when no token can be made.
Result<std::string> registerAudio(const std::string& url);

/// Removes token's entry; false when there was none.
bool revokeAudio(const std::string& token);

/// The entry for token (case-sensitive), or nullopt.
std::optional<AudioRegEntry> lookupAudio(const std::string& token);

}  // namespace vidlark::audio
