#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

#include "platform/signals.h"

namespace vidlark::platform {
namespace {
sigset_t terminationSet() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGHUP);
  return s;
}

sigset_t windowChangeSet() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGWINCH);
  return s;
}
}  // namespace

void captureTerminationSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t s = terminationSet();
  sigaddset(&s, SIGWINCH);
  // Every thread started later inherits the mask; children get it cleared at spawn.
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

bool waitWindowChange() {
  sigset_t s = windowChangeSet();
  int sig = 0;
  while (sigwait(&s, &sig) != 0) {
  }
  return true;
}

std::string waitTerminationSignal() {
  sigset_t s = terminationSet();
  int sig = 0;
  // sigwait returns an error number on failure, hence the retry until it gives 0.
  while (sigwait(&s, &sig) != 0) {
  }
  switch (sig) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    case SIGHUP: return "hangup";
    default: return "signal " + std::to_string(sig);
  }
}

void quickExit(int code) { ::_exit(code); }

}  // namespace vidlark::platform
