// The caller's time limit, kept as door kits keep it: the minutes the BBS
// gave the caller (the dropfile's, a guest's 30) count down on the caller
// line, a warning comes 5 minutes and 1 minute before the end, and at zero
// the door ends as on a quit, during a playback too. VIDLARK_TIME_LIMIT=off
// leaves it to a BBS that ends its doors itself.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "app/door.h"

namespace vidlark::app {

/// What a VIDLARK_TIME_LIMIT value asks for: unset, empty or "on" keep the
/// caller's time; "off" leaves it to the BBS; a number of minutes (as
/// VIDLARK_IDLE_MINUTES takes them, "90", "0.5") keeps it and also caps the
/// time in the door at that, 0 being "off". Anything else gives nullopt.
struct TimeLimitSetting {
  bool keep = true;
  std::optional<std::chrono::milliseconds> cap;
  bool operator==(const TimeLimitSetting&) const = default;
};
std::optional<TimeLimitSetting> parseTimeLimitSetting(const std::optional<std::string>& value);

/// The warning shown minutesLeft minutes before the end.
std::string timeWarningText(int minutesLeft);

/// Arms s.input's time limit for s.user.timeLeft minutes from start (a value
/// of 0 or less ends the session at the first read), or the setting's cap if
/// that is less, unless the setting turns it off (a value that does not parse
/// keeps the limit, with a log line). The caller line counts down each minute
/// where it is on screen; a warning takes the status row, during a playback
/// in place of the now-playing line, and what it covered comes back after
/// hold. Screen writes are made holding s.outputMu, from whichever thread is
/// reading the input when they are due.
void armTimeLimit(Session& s, const std::optional<std::string>& setting,
                  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(),
                  std::chrono::milliseconds hold = std::chrono::seconds(15));

}  // namespace vidlark::app
