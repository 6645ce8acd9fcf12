// Files that ffmpeg writes one after another (frame00000.jxl, chunk00000.wav,
// ...): file i is complete once file i + 1 exists or ffmpeg has exited.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "term/stop_signal.h"

namespace vidlark::video {

/// The bytes of file i once complete, polling every 50 ms: as soon as file
/// i + 1 exists, file i is read; after ffmpegDone is raised, one more 50 ms
/// wait and then file i is read and returned if it is not empty. nullopt when
/// stop is raised first, or the file cannot be read.
std::optional<std::string> waitForSegment(const std::function<std::string(int)>& name, int i,
                                          const term::StopSignal& ffmpegDone, const term::StopSignal& stop);

}  // namespace vidlark::video
