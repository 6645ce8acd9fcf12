/*
 * Feeds one connection's bytes to successive readers through a queue. A detached thread, started
 * by the first read, fills the queue, and readByte, peekByte and readSome look at or take from its
 * front; one mutex guards the state they share. readByte and peekByte go through next(), which
 * also runs the idle clock and the time limit on the reading thread, as no timer thread exists.
 * Callbacks run with the mutex released, because it is not recursive and they may call back into
 * the same input.
 */
#include "term/conn_input.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vidlark::term {

// Shared by the ConnInput, its reader thread and every IdlePause, so each of them may outlive the
// others.
struct ConnInput::State {
  std::shared_ptr<Reader> raw;
  std::size_t capacity;
  mutable std::mutex mu;
  std::condition_variable cv;  // bytes arrived, input ended, room freed
  std::deque<std::uint8_t> q;
  std::optional<Error> err;
  bool ended = false;  // end() was called: nothing read is kept
  bool started = false;
  IdleLimit idle;
  std::chrono::steady_clock::duration idleSpent{};  // waiting since the last byte consumed
  bool warned = false;
  // A count, not a flag, so that pauses may overlap: the idle clock runs again when the last one
  // is gone.
  int pauses = 0;
  std::optional<TimeLimit> time;  // alarms sorted, the ones run removed
  bool timeUp = false;
};

namespace {
using Clock = std::chrono::steady_clock;

Error timeUpError() { return Error{"the caller's time is up", true}; }

// The next moment the time limit needs a reading thread awake.
Clock::time_point nextTimeEvent(const std::optional<TimeLimit>& t) {
  if (!t) return Clock::time_point::max();
  if (!t->alarms.empty() && t->alarms.front().at < t->end) return t->alarms.front().at;
  return t->end;
}
}  // namespace

ConnInput::ConnInput(std::shared_ptr<Reader> raw, std::size_t capacity)
    : s_(std::make_shared<State>()) {
  s_->raw = std::move(raw);
  // With a capacity of 0 the reader thread would wait forever for room.
  s_->capacity = capacity == 0 ? 1 : capacity;
}

// The reader task may be blocked in a read of the connection; it owns a share
// of the state and ends by itself when the read returns.
ConnInput::~ConnInput() = default;

void ConnInput::ensureStarted() {
  // Called with s_->mu held.
  if (s_->started || s_->ended) return;
  // Set under the lock, so two first reads cannot start two threads on one connection.
  s_->started = true;
  std::thread([s = s_] {
    std::vector<std::uint8_t> buf(s->capacity);
    for (;;) {
      std::size_t room;
      {
        std::unique_lock lk(s->mu);
        s->cv.wait(lk, [&] { return s->q.size() < s->capacity; });
        room = s->capacity - s->q.size();
      }
      // Read without the lock, as this may block for long and readers must still get at the queue.
      // The size was fixed beforehand: with a capacity of 4096 and 96 bytes held, at most 4000 are
      // read.
      auto n = s->raw->read({buf.data(), room});
      std::lock_guard lk(s->mu);
      // An end() during the blocked read wins: the bytes are dropped and its error is not
      // overwritten.
      if (s->ended) return;
      if (!n) {
        s->err = n.error();
        s->cv.notify_all();
        return;
      }
      s->q.insert(s->q.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
      s->cv.notify_all();
    }
  }).detach();
}

namespace {
Error cancelledError() { return Error{"cancelled"}; }

// Taking the lock before notifying means a waiter between its check of the
// token and its wait cannot miss the raise.
template <class State>
StopToken::Registration wakeOnStop(const std::shared_ptr<State>& s, const StopToken& stop) {
  return stop.onRaise([s] {
    { std::lock_guard lk(s->mu); }
    s->cv.notify_all();
  });
}
}  // namespace

Result<std::uint8_t> ConnInput::readByte(const StopToken& stop) { return next(stop, true); }

Result<std::uint8_t> ConnInput::peekByte(const StopToken& stop) { return next(stop, false); }

Result<std::uint8_t> ConnInput::next(const StopToken& stop, bool consume) {
  // Registered before the lock is taken and, being declared first, released after it, since the
  // callback locks the same mutex.
  auto wake = wakeOnStop(s_, stop);
  std::unique_lock lk(s_->mu);
  ensureStarted();
  auto ready = [&] { return !s_->q.empty() || s_->err || stop.raised(); };
  auto counting = [&] { return s_->idle.limit > std::chrono::steady_clock::duration::zero() && s_->pauses == 0; };
  // Runs the time limit's alarms that are due; true once its end has come.
  auto timeIsUp = [&] {
    while (s_->time) {
      const auto now = Clock::now();
      if (now >= s_->time->end) s_->timeUp = true;
      if (s_->timeUp) return true;
      auto& alarms = s_->time->alarms;
      if (alarms.empty() || alarms.front().at > now) return false;
      // The alarm leaves the list before the lock is released, so it cannot run twice. The loop
      // then looks at the limit afresh, because the callback may have set a new one.
      auto run = std::move(alarms.front().run);
      alarms.erase(alarms.begin());
      lk.unlock();
      if (run) run();
      lk.lock();
    }
    return false;
  };
  while (!ready()) {
    if (timeIsUp()) return fail(timeUpError());
    const auto timeWake = nextTimeEvent(s_->time);
    // With no idle limit or with a pause held, this wait adds nothing to idleSpent; going round
    // again lets timeIsUp() handle a due alarm.
    if (!counting()) {
      if (timeWake == Clock::time_point::max()) s_->cv.wait(lk, [&] { return ready() || counting(); });
      else s_->cv.wait_until(lk, timeWake, [&] { return ready() || counting(); });
      continue;
    }
    const auto limit = s_->idle.limit;
    // While the limit stays spent, each read that finds nothing queued fails here without waiting.
    // Bytes already queued skip the loop, and consuming one resets the clock.
    if (s_->idleSpent >= limit) return fail(Error{"no key within the idle limit", true});
    // Wait until the warning is due (once), else until the limit is spent.
    const auto warnAt = limit - s_->idle.warnBefore;
    const bool warnDue = !s_->warned && s_->idle.onWarn;
    // With a limit of 5 minutes, a warning 1 minute before and 30 seconds spent, warnAt is 4
    // minutes and this wait lasts at most 3.5; after the warning the next one runs to the full 5.
    const auto until = warnDue && warnAt > s_->idleSpent ? warnAt : limit;
    const auto start = std::chrono::steady_clock::now();
    s_->cv.wait_until(lk, std::min(start + (until - s_->idleSpent), timeWake), [&] { return ready() || !counting(); });
    // Measured, not assumed, since a byte, a stop or a time event may end the wait early; the next
    // pass waits for what remains.
    s_->idleSpent += std::chrono::steady_clock::now() - start;
    if (warnDue && !ready() && s_->idleSpent >= warnAt && s_->idleSpent < limit) {
      s_->warned = true;
      // Copied under the lock, as setIdleLimit() may replace the original while the callback runs.
      auto onWarn = s_->idle.onWarn;
      lk.unlock();
      onWarn();
      lk.lock();
    }
  }
  // A stop raised while bytes wait still wins: those bytes belong to the next reader.
  if (stop.raised()) return fail(cancelledError());
  // Tested again because the loop is skipped when bytes are already waiting, and those must not be
  // handed out after the end.
  if (timeIsUp()) return fail(timeUpError());
  if (s_->q.empty()) return fail(*s_->err);
  std::uint8_t b = s_->q.front();
  if (consume) {
    s_->q.pop_front();
    // Wakes the reader thread, which may be waiting for room in the queue.
    s_->cv.notify_all();
    s_->idleSpent = {};
    if (s_->warned) {
      s_->warned = false;
      if (auto onResume = s_->idle.onResume) {
        lk.unlock();
        onResume();
      }
    }
  }
  return b;
}

void ConnInput::setTimeLimit(TimeLimit limit) {
  // nextTimeEvent() and next() look at the front alarm only, so the order must hold before the
  // limit is stored.
  std::sort(limit.alarms.begin(), limit.alarms.end(),
            [](const TimeLimit::Alarm& a, const TimeLimit::Alarm& b) { return a.at < b.at; });
  std::lock_guard lk(s_->mu);
  s_->time = std::move(limit);
  // Clears the mark of an earlier limit, so a new, later end lets reads succeed again.
  s_->timeUp = false;
  s_->cv.notify_all();
}

// timeUp is set only by a read, so the clock is compared as well; the answer then holds even when
// nobody is reading.
bool ConnInput::timeExpired() const {
  std::lock_guard lk(s_->mu);
  return s_->timeUp || (s_->time && Clock::now() >= s_->time->end);
}

void ConnInput::setIdleLimit(IdleLimit idle) {
  std::lock_guard lk(s_->mu);
  s_->idle = std::move(idle);
  s_->warned = false;
  s_->cv.notify_all();
}

bool ConnInput::idleExpired() const {
  std::lock_guard lk(s_->mu);
  return s_->idle.limit > std::chrono::steady_clock::duration::zero() && s_->idleSpent >= s_->idle.limit;
}

ConnInput::IdlePause ConnInput::pauseIdle() {
  std::lock_guard lk(s_->mu);
  ++s_->pauses;
  return IdlePause(s_);
}

ConnInput::IdlePause::IdlePause(std::shared_ptr<State> s) : s_(std::move(s)) {}

// Leaves the source without state, so its destructor does nothing and the pause is counted down
// once.
ConnInput::IdlePause::IdlePause(IdlePause&& o) noexcept : s_(std::move(o.s_)) {}

ConnInput::IdlePause::~IdlePause() {
  if (!s_) return;
  std::lock_guard lk(s_->mu);
  --s_->pauses;
  s_->cv.notify_all();
}

std::size_t ConnInput::buffered() const {
  std::lock_guard lk(s_->mu);
  return s_->q.size();
}

void ConnInput::dropBuffered() {
  std::lock_guard lk(s_->mu);
  s_->q.clear();
  s_->cv.notify_all();
}

void ConnInput::end(Error why) {
  std::lock_guard lk(s_->mu);
  // Also keeps ensureStarted() from starting a thread and unread() from adding bytes later.
  s_->ended = true;
  s_->q.clear();
  s_->err = std::move(why);
  s_->cv.notify_all();
}

void ConnInput::unread(std::string_view bytes) {
  if (bytes.empty()) return;
  std::lock_guard lk(s_->mu);
  if (s_->ended) return;
  // Inserted as one range to keep the order: "ab" put back before a held "c" is read as "abc".
  s_->q.insert(s_->q.begin(), bytes.begin(), bytes.end());
  s_->cv.notify_all();
}

Result<std::string> ConnInput::readSome(std::chrono::steady_clock::time_point deadline, std::size_t max) {
  std::unique_lock lk(s_->mu);
  ensureStarted();
  s_->cv.wait_until(lk, deadline, [&] { return !s_->q.empty() || s_->err; });
  if (s_->q.empty()) {
    if (s_->err) return fail(*s_->err);
    return std::string();
  }
  // Queued bytes are handed over even if the deadline has passed; with 10 held and a max of 4,
  // four are taken and six stay for the next reader.
  std::size_t n = std::min(max, s_->q.size());
  std::string out(s_->q.begin(), s_->q.begin() + static_cast<std::ptrdiff_t>(n));
  s_->q.erase(s_->q.begin(), s_->q.begin() + static_cast<std::ptrdiff_t>(n));
  s_->cv.notify_all();
  return out;
}

}  // namespace vidlark::term
