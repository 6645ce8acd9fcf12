// The busy spinner on the status line: a shade glyph cycling every 100 ms
// beside a label, while a search or a title lookup runs on another thread;
// and the wait beside it that reads the caller's keys, so that the caller can
// cancel the work and a hang-up is noticed while it runs.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "base/io.h"
#include "term/conn_input.h"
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

/// How spinWhile() ended.
enum class SpinEnd {
  done,       ///< the work returned by itself
  cancelled,  ///< the caller pressed Esc, Q or Ctrl-C
  hungUp,     ///< the caller's input ended (a hang-up, or the idle limit)
};

/// How long a lone ESC waits for the rest of a sequence before it counts as
/// the Esc key.
inline constexpr std::chrono::milliseconds kLoneEscWait{150};

/// Runs work on a thread of its own with a spinner at (row, col) of w, while
/// this thread reads the caller's keys from in. Esc (an ESC that starts no
/// sequence), Q, q and Ctrl-C cancel, and the end of input ends the wait too:
/// either raises the stop that work is given and waits for work to return,
/// which it should do soon once stopped. Keys that do not cancel are given
/// back to in, in order, when work ends by itself (at most the input's
/// capacity). Returns once work has returned and the spinner has erased its
/// line; nothing else may write to w meanwhile.
SpinEnd spinWhile(Writer& w, term::ConnInput& in, int row, int col, std::string label,
                  const std::function<void(const term::StopToken&)>& work);

}  // namespace vidlark::screen
