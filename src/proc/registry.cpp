/*
 * Shares ownership of registered processes through a mutex-guarded map keyed by object address, so
 * one call can kill them all; an entry keeps its object alive until unregistered.
 */
#include "proc/registry.h"

#include <mutex>
#include <unordered_map>

namespace vidlark::proc {
namespace {
std::mutex activeCmdsMu;
std::unordered_map<const platform::Process*, std::shared_ptr<platform::Process>>& activeCmds() {
  // Never deleted, so the map stays usable while other statics are destroyed at exit.
  static auto* m = new std::unordered_map<const platform::Process*, std::shared_ptr<platform::Process>>;
  return *m;
}
}  // namespace

void registerCmd(std::shared_ptr<platform::Process> p) {
  if (!p) return;
  std::lock_guard lk(activeCmdsMu);
  const platform::Process* key = p.get();
  activeCmds()[key] = std::move(p);
}

void unregisterCmd(const platform::Process* p) {
  std::lock_guard lk(activeCmdsMu);
  activeCmds().erase(p);
}

void killAllActiveCmds() {
  std::lock_guard lk(activeCmdsMu);
  for (auto& [key, p] : activeCmds()) p->kill();
}

std::size_t activeCmdCount() {
  std::lock_guard lk(activeCmdsMu);
  return activeCmds().size();
}

}  // namespace vidlark::proc
