// The three signals that end the door: interrupt, terminate and hang-up
// (on Windows: Ctrl-C, Ctrl-Break, console close, log-off, shutdown), and
// the window-change signal of a POSIX terminal.
#pragma once

#include <string>

namespace vidlark::platform {

/// Routes the three signals to waitTerminationSignal() from now on. Call in
/// main before any thread starts, so that no other thread takes them. Also
/// makes writes to a closed pipe or connection fail instead of killing the door.
void captureTerminationSignals();

/// Blocks until the first of the signals arrives; returns its name as the log
/// shows it: "interrupt", "terminated" or "hangup".
std::string waitTerminationSignal();

/// Blocks until the terminal the process runs on changes its window size
/// (SIGWINCH on POSIX, caught from captureTerminationSignals() on); true
/// then. False at once where there is no such signal (Windows).
bool waitWindowChange();

/// Ends the process at once with code, running no destructors or exit hooks.
[[noreturn]] void quickExit(int code);

}  // namespace vidlark::platform
