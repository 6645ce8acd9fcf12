// The busy spinner on the status line: a shade glyph cycling every 100 ms
// beside a label, while a search or a title lookup runs on another thread.
#pragma once

#include <latch>
#include <stop_token>
#include <string>
#include <thread>

#include "base/io.h"

namespace vidlark::screen {

/// Animates at (row, col) until done is requested, then erases from (row, col)
/// to the end of the line and counts finished down once (on every way out).
/// Draws no frame when done is already requested. Runs on the caller's thread:
/// start it as a task of its own. The spinner's frames are its only output.
void spinner(Writer& w, int row, int col, std::string label, std::stop_token done, std::latch& finished);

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
  std::latch finished_{1};
  std::jthread thread_;
};

}  // namespace vidlark::screen
