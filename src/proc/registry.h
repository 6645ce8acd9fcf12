// The process-wide registry of running long tool processes (video, audio and
// browser-audio pairs), so that a signal to the door can kill them all.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/process.h"

namespace vidlark::proc {

/// Adds p to the registry.
void registerCmd(std::shared_ptr<platform::Process> p);
/// Removes p; removing a process that is not registered does nothing.
void unregisterCmd(const platform::Process* p);
/// Forcefully kills every registered process. Entries stay; nobody waits.
void killAllActiveCmds();
/// How many processes are registered now.
std::size_t activeCmdCount();

}  // namespace vidlark::proc
