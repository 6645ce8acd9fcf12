// A child's standard error gathered in memory; shared by the process
// implementations of both platforms.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/handle.h"

namespace vidlark::platform {

struct Capture {
  std::mutex mu;
  std::condition_variable cv;
  std::string text;
  bool done = false;  ///< the pipe has reached its end
};

/// Reads h to its end in a detached task, appending to cap, so that a
/// grandchild still holding the pipe can never block the owner of the process.
void startCapture(std::shared_ptr<Capture> cap, Handle h);

}  // namespace vidlark::platform
