// The one-shot stop signal of one playback: raised at most once and never
// lowered. The player owns it; the key pump and the orchestration raise it,
// the pipelines and the audio streamer watch it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace vidlark::term {

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  /// Raises the signal. Safe from any number of threads at once; returns true
  /// only for the one call that raised it.
  bool raise() { return src_.request_stop(); }
  bool raised() const { return src_.stop_requested(); }
  /// A token that is stop-requested once the signal is raised: hand it to a
  /// cancellable read or wait.
  std::stop_token token() const { return src_.get_token(); }

  /// Waits until d has passed or the signal is raised, whichever comes first.
  /// Returns whether the signal is raised.
  template <class Rep, class Period>
  bool waitFor(std::chrono::duration<Rep, Period> d) const {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    cv.wait_for(lk, token(), d, [] { return false; });
    return raised();
  }

 private:
  std::stop_source src_;
};

}  // namespace vidlark::term
