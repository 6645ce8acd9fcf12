// The busy spinner on the status line: a shade glyph cycling every 100 ms
// beside a label, while a search or a title lookup runs on another thread.
#pragma once

#include <string>
#include <thread>

#include "base/io.h"
#include "term/stop_signal.h"

namespace vidlark::screen {

/// Animates at (row, col) until done is raised, then erases from (row, col)
/// to the end of the line. Draws no frame when done is already raised. Runs on
/// the caller's thread: start it as a task of its own. The spinner's frames
/// are its only output.
void spinner(Writer& w, int row, int col, std::string label, const term::StopSignal& done);

/// spinner() on a thread of its own, from construction until stop(). Nothing
/// else may write to w until stop() has returned.
class SpinnerTask {
 public:
  /// w must outlive the task.
  SpinnerTask(Writer& w, int row, int col, std::string label);
  SpinnerTask(const SpinnerTask&) = delete;
  SpinnerTask& operator=(const SpinnerTask&) = delete;
  /// Raises done and waits until the spinner has erased its line. Safe to
  /// call more than once.
  void stop();
  ~SpinnerTask();

 private:
  term::StopSignal done_;
  std::thread thread_;
};

}  // namespace vidlark::screen
