#include "screen/spinner.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/text.h"

namespace vidlark::screen {

namespace {
constexpr std::string_view kFrames[] = {"\260", "\261", "\262", "\333", "\262", "\261"};
}  // namespace

void spinner(Writer& w, int row, int col, std::string label, std::stop_token done, std::latch& finished) {
  struct CountDown {
    std::latch& l;
    ~CountDown() { l.count_down(); }
  } countDown{finished};
  std::mutex m;
  std::condition_variable_any cv;
  for (std::size_t frame = 0; !done.stop_requested(); ++frame) {
    std::string s = cursorPos(row, col) + "\033[93m";
    s += kFrames[frame % 6];
    s += " \033[90m" + label + "\033[0m";
    put(w, s);
    std::unique_lock lk(m);
    cv.wait_for(lk, done, std::chrono::milliseconds(100), [] { return false; });
  }
  put(w, cursorPos(row, col) + "\033[K");
}

SpinnerTask::SpinnerTask(Writer& w, int row, int col, std::string label)
    : thread_([this, &w, row, col, label = std::move(label)](std::stop_token done) mutable {
        spinner(w, row, col, std::move(label), done, finished_);
      }) {}

void SpinnerTask::stop() {
  thread_.request_stop();
  finished_.wait();
}

SpinnerTask::~SpinnerTask() { stop(); }

}  // namespace vidlark::screen
