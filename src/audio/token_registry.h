// The videos offered to the caller's browser: each registered under a random
// token that becomes the last part of its link. An entry stays until its
// playback ends; until then its token may be opened any number of times.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"

namespace vidlark::term {
class PlaybackControl;
}

namespace vidlark::audio {

/// The length of a token: 16 hexadecimal digits.
inline constexpr std::size_t kTokenDigits = 16;

struct AudioRegEntry {
  std::string ytURL;                                ///< the video's watch URL
  std::chrono::steady_clock::time_point startedAt;  ///< when it was registered
  /// The playback's pause and seek state, or null. Borrowed: the server
  /// touches it only until endAudioLink(token) has returned.
  const term::PlaybackControl* control = nullptr;
};

/// kTokenDigits lowercase hexadecimal digits from 8 bytes (64 bits) of the
/// system's secure random source; fails (never weakens) when that source
/// fails.
Result<std::string> genToken();

/// Registers url (and control, which must stay alive until endAudioLink of
/// the token has returned) under a new token, with the current time, and
/// returns the token. A token equal to an existing one replaces that entry.
/// Fails only when no token can be made.
Result<std::string> registerAudio(const std::string& url, const term::PlaybackControl* control = nullptr);

/// Removes token's entry; false when there was none.
bool revokeAudio(const std::string& token);

/// The entry for token (case-sensitive), or nullopt.
std::optional<AudioRegEntry> lookupAudio(const std::string& token);

}  // namespace vidlark::audio
