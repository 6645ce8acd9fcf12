/*
 * Redraws a glyph and label in place until a stop signal is raised, on the calling thread or on
 * one that SpinnerTask owns and joins.
 */
#include "screen/spinner.h"

#include <chrono>

#include "base/text.h"

namespace vidlark::screen {

namespace {
constexpr std::string_view kFrames[] = {"\260", "\261", "\262", "\333", "\262", "\261"};
}  // namespace

void spinner(Writer& w, int row, int col, std::string label, const term::StopSignal& done) {
  for (std::size_t frame = 0; !done.raised(); ++frame) {
    std::string s = cursorPos(row, col) + "\033[93m";
    // The 6 must equal the number of entries in kFrames.
    s += kFrames[frame % 6];
    s += " \033[90m" + label + "\033[0m";
    put(w, s);
    done.waitFor(std::chrono::milliseconds(100));
  }
  put(w, cursorPos(row, col) + "\033[K");
}

SpinnerTask::SpinnerTask(Writer& w, int row, int col, std::string label)
    : thread_([this, &w, row, col, label = std::move(label)]() mutable { spinner(w, row, col, std::move(label), done_); }) {}

void SpinnerTask::stop() {
  done_.raise();
  // Once joined, the thread is not joinable, so the destructor after an explicit stop() skips
  // this.
  if (thread_.joinable()) thread_.join();
}

SpinnerTask::~SpinnerTask() { stop(); }

}  // namespace vidlark::screen
