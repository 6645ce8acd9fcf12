// A small program over the door's registry and signal watcher: it registers
// one long-running child, prints the child's pid, and waits to be signalled.
#include <cstdio>
#include <string>

#include "platform/process.h"
#include "platform/signals.h"
#include "proc/registry.h"
#include "proc/shutdown.h"

int main() {
  using namespace vidlark;
  platform::captureTerminationSignals();
  platform::SpawnOptions o;
  o.argv = {"sleep", "300"};
  o.stdoutMode = platform::StdoutMode::null;
  auto child = platform::Process::start(o);
  if (!child) return 2;
  proc::registerCmd(*child);
  proc::startSignalWatcher([] {
    std::fputs("restored\n", stdout);
    std::fflush(stdout);
  });
  std::printf("%d\n", (*child)->pid());
  std::fflush(stdout);
  std::getchar();  // until the test signals us (or closes our input)
  return 3;
}
