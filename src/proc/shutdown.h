// The signal path: the first interrupt, terminate or hang-up kills every
// registered tool process, restores the caller's screen and ends the door
// with status 0. No other clean-up runs on this path.
#pragma once

#include <functional>

namespace vidlark::proc {

/// Starts the watcher task; restoreScreen runs on its thread.
/// platform::captureTerminationSignals() must have run first.
void startSignalWatcher(std::function<void()> restoreScreen);

}  // namespace vidlark::proc
