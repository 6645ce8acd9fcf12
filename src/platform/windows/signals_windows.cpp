#include "platform/signals.h"

#include <atomic>

#include "platform/windows/wide.h"

namespace vidlark::platform {
namespace {

// Console control events stand in for the POSIX signals:
//   Ctrl-C, Ctrl-Break          -> "interrupt" (both are the keyboard's interrupt)
//   the console window closed   -> "hangup"    (the caller's terminal went away)
//   log-off, system shut-down   -> "terminated" (the system asks the door to end)
// Only the first event counts; the door ends after it.
struct SignalState {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<const char*> name{nullptr};
};

SignalState& state() {
  static SignalState s;
  return s;
}

BOOL WINAPI onControl(DWORD type) {
  const char* name = nullptr;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: name = "interrupt"; break;
    case CTRL_CLOSE_EVENT: name = "hangup"; break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: name = "terminated"; break;
    default: return FALSE;
  }
  const char* none = nullptr;
  if (state().name.compare_exchange_strong(none, name)) SetEvent(state().event);
  // For close, log-off and shut-down the system ends the process as soon as
  // this handler returns; holding it gives the watcher its time (the system
  // allows about five seconds) to kill the tools and restore the screen.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void captureTerminationSignals() {
  state();
  SetConsoleCtrlHandler(onControl, TRUE);
}

std::string waitTerminationSignal() {
  WaitForSingleObject(state().event, INFINITE);
  return state().name.load();
}

// A console door learns a new window size from the caller's terminal only.
bool waitWindowChange() { return false; }

void quickExit(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace vidlark::platform
