// A child's standard error gathered in memory; shared by the process
// implementations of both platforms. Only the last kKeep bytes are kept, so a
// tool that writes to its error stream for ever costs the door a fixed amount.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/handle.h"

namespace vidlark::platform {

struct Capture {
  /// The most of a child's error stream kept, in bytes: a tool's reason for
  /// failing is in its last lines.
  static constexpr std::size_t kKeep = 8192;

  std::mutex mu;
  std::condition_variable cv;
  std::string text;           ///< the last bytes, at most kKeep; from a line start once bytes were dropped
  std::uint64_t dropped = 0;  ///< bytes left out before text
  bool done = false;          ///< the pipe has reached its end

  /// Appends bytes, keeping only the tail. The caller holds mu.
  void append(std::string_view bytes);
};

/// Reads h to its end in a detached task, appending to cap, so that a
/// grandchild still holding the pipe can never block the owner of the process.
void startCapture(std::shared_ptr<Capture> cap, Handle h);

}  // namespace vidlark::platform
