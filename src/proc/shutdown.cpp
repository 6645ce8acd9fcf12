/*
 * Leaves the wait for a termination signal to a detached thread, which then performs the whole
 * shutdown itself.
 */
#include "proc/shutdown.h"

#include <thread>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/signals.h"
#include "proc/registry.h"

namespace vidlark::proc {

void startSignalWatcher(std::function<void()> restoreScreen) {
  std::thread([restore = std::move(restoreScreen)] {
    std::string sig = platform::waitTerminationSignal();
    vlog("received signal %s, killing active yt-dlp/ffmpeg and exiting", sig.c_str());
    // Killed before the directories are removed, since a running tool may still write there.
    killAllActiveCmds();
    platform::removeLiveTempDirs();
    if (restore) restore();
    platform::quickExit(0);
  }).detach();
}

}  // namespace vidlark::proc
