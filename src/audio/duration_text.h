// Durations as the log writes them: largest unit first, no trailing zeros
// ("1m23.456789s", "2h0m5s", "1.5ms", "0s").
#pragma once

#include <chrono>
#include <string>

namespace vidlark::audio {

/// d in hours, minutes and seconds from one second up ("1h2m3.5s"); below a
/// second in the largest unit that keeps the number at 1 or more: "ms",
/// "µs" (UTF-8 micro sign) or "ns".
std::string durationText(std::chrono::nanoseconds d);

}  // namespace vidlark::audio
