/*
 * Polls until a numbered file is complete, judged by its successor's existence or the tool's exit,
 * then returns its bytes.
 */
#include "video/segment_file.h"

#include <chrono>

#include "platform/file.h"
#include "platform/paths.h"

namespace vidlark::video {

std::optional<std::string> waitForSegment(const std::function<std::string(int)>& name, int i,
                                          const term::StopSignal& ffmpegDone, const term::StopSignal& stop) {
  using namespace std::chrono_literals;
  const std::string file = name(i);
  const std::string next = name(i + 1);
  for (;;) {
    if (stop.raised()) return std::nullopt;
    if (platform::fileStatusOk(next)) {
      auto data = platform::readFile(file);
      if (!data) return std::nullopt;
      return std::move(*data);
    }
    if (ffmpegDone.raised()) {
      if (stop.waitFor(50ms)) return std::nullopt;
      auto data = platform::readFile(file);
      // Only here does an empty file count as no segment; with a successor present, empty data is
      // returned as it is.
      if (!data || data->empty()) return std::nullopt;
      return std::move(*data);
    }
    // The result can be dropped, as the loop's top checks stop again.
    stop.waitFor(50ms);
  }
}

}  // namespace vidlark::video
