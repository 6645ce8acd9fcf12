/*
 * Tokens, registrations and the signal share one state, so its mutex, flag and wake list outlive
 * whichever of them goes first. Raising sets the flag and takes the whole list under the mutex;
 * registering checks the flag under that same mutex, so a wake either gets into the list in time
 * or is called at once, and none falls between.
 */
#include "term/stop_signal.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace vidlark::term {

namespace detail {
struct StopState {
  std::mutex mu;
  std::condition_variable cv;
  bool raised = false;
  std::uint64_t nextID = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> wakes;
};
}  // namespace detail

bool StopToken::raised() const {
  if (!s_) return false;
  std::lock_guard lk(s_->mu);
  return s_->raised;
}

StopToken::Registration StopToken::onRaise(std::function<void()> wake) const {
  if (!s_) return {};
  {
    std::lock_guard lk(s_->mu);
    if (!s_->raised) {
      std::uint64_t id = s_->nextID++;
      s_->wakes.emplace_back(id, std::move(wake));
      return Registration(s_, id);
    }
  }
  // Called with the mutex released, since the wake may take locks of its own.
  wake();
  return {};
}

StopToken::Registration& StopToken::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    // The old wake must leave its list before the new state and id replace the only record of it.
    reset();
    s_ = std::move(o.s_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

StopToken::Registration::~Registration() { reset(); }

void StopToken::Registration::reset() {
  if (!s_) return;
  std::lock_guard lk(s_->mu);
  // After a raise the list is already empty, so this removes nothing and a wake taken by the raise
  // still runs.
  std::erase_if(s_->wakes, [&](const auto& w) { return w.first == id_; });
  s_.reset();
}

StopSignal::StopSignal() : s_(std::make_shared<detail::StopState>()) {}

bool StopSignal::raise() {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> wakes;
  {
    std::lock_guard lk(s_->mu);
    if (s_->raised) return false;
    s_->raised = true;
    wakes.swap(s_->wakes);
  }
  s_->cv.notify_all();
  // Outside the lock: a wake takes its waiter's own lock, and that waiter may
  // be ending its registration while holding it.
  for (auto& w : wakes) w.second();
  return true;
}

bool StopSignal::raised() const { return StopToken(s_).raised(); }

bool StopSignal::waitFor(std::chrono::steady_clock::duration d) const {
  std::unique_lock lk(s_->mu);
  return s_->cv.wait_for(lk, d, [&] { return s_->raised; });
}

}  // namespace vidlark::term
