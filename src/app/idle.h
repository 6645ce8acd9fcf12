// The idle limit: a caller who presses no key for VIDLARK_IDLE_MINUTES while
// the door waits for one is warned, then the door ends as on a quit.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "app/door.h"

namespace vidlark::app {

inline constexpr std::chrono::milliseconds kDefaultIdleLimit = std::chrono::minutes(10);

/// The limit a VIDLARK_IDLE_MINUTES value names: whole or decimal minutes
/// ("10", "0.5"; at most 4 digits before the point and 3 after), 0 for no
/// limit. Unset gives the default; anything else gives nullopt.
std::optional<std::chrono::milliseconds> parseIdleMinutes(const std::optional<std::string>& value);

/// How long before the limit the caller is warned: one minute, or half the
/// limit when that is 2 minutes or less.
std::chrono::milliseconds idleWarning(std::chrono::milliseconds limit);

/// Reads VIDLARK_IDLE_MINUTES (a value that does not parse gives the default
/// and a log line) and sets the idle clock of s.input: the warning on the
/// status line (with a cue on SyncTERM), the caller line back at the next key.
void armIdleClock(Session& s, const std::optional<std::string>& value);

}  // namespace vidlark::app
