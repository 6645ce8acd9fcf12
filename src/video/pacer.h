// Frame pacing measured from the start of playback: frames are never skipped,
// and once the door has fallen more than three intervals behind, the schedule
// restarts from the present instead of showing the backlog in a burst.
#pragma once

#include <chrono>

#include "term/stop_signal.h"

namespace vidlark::video {

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;
  /// fps at least 1; the first frame is due at construction.
  explicit Pacer(int fps, Clock::time_point start = Clock::now())
      : interval_(std::chrono::nanoseconds(1'000'000'000LL / (fps < 1 ? 1 : fps))), next_(start) {}

  /// After a frame was shown at now: the time to wait until the next is due
  /// (zero when late), advancing the schedule.
  Clock::duration advance(Clock::time_point now) {
    Clock::duration wait = now < next_ ? next_ - now : Clock::duration::zero();
    next_ += interval_;
    if (now - next_ > 3 * interval_) next_ = now + interval_;
    return wait;
  }

  /// advance(now) and the wait itself, cut short when stop is raised.
  void wait(const term::StopSignal& stop) {
    auto d = advance(Clock::now());
    if (d > Clock::duration::zero()) stop.waitFor(d);
  }

  Clock::duration interval() const { return interval_; }
  Clock::time_point nextDue() const { return next_; }

 private:
  Clock::duration interval_;
  Clock::time_point next_;
};

}  // namespace vidlark::video
