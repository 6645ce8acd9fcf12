/*
 * Keeps the state of one playback behind a single mutex and wakes the threads that wait on it. A
 * pause, resume or seek goes through State::next, which advances the epoch and replaces the change
 * signal, so reports and waits tied to an older epoch drop out by comparing numbers. Signals are
 * raised only after the mutex is released. Status requests queue in sending order; an answer takes
 * the oldest off and feeds LineEstimate, whose rate expectedTransfer applies to what is still
 * queued.
 */
#include "term/playback_control.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace vidlark::term {

namespace {
// The weight of the newest picture in the smoothed figures: a few pictures
// follow a change of the line, one odd answer (a busy moment of the BBS)
// moves them by a third of its error.
constexpr double kNewest = 0.3;

// An old value of 0 means nothing learnt yet, so the first sample is taken whole. After that 10
// with a sample of 20 gives 13.
double smooth(double old, double sample) { return old > 0 ? old + kNewest * (sample - old) : sample; }
}  // namespace

void LineEstimate::sent(std::size_t bytes) {
  const double b = static_cast<double>(bytes);
  // Growth counts at once, shrinking only by the smoothing weight: after 1000 bytes, a picture of
  // 500 leaves 850.
  if (bytes > 0) pictureBytes = b >= pictureBytes ? b : smooth(pictureBytes, b);
}

void LineEstimate::answered(const StatusRequest& r, Clock::time_point when, Clock::time_point previousAnswer) {
  // While an earlier picture was still being taken in, this one only waited, so its time counts
  // from the previous answer. Sent at 1.0 s, previous answer at 1.4 s, answered at 1.9 s: 0.5 s,
  // which for 5000 bytes is 0.0001 s per byte.
  const auto from = std::max(r.sent, previousAnswer);
  const double took = std::chrono::duration<double>(when - from).count();
  if (r.bytes == 0 || !(took > 0)) return;
  secondsPerByte = smooth(secondsPerByte, took / static_cast<double>(r.bytes));
}

std::optional<double> LineEstimate::transfer(std::span<const StatusRequest> onTheWay, Clock::time_point lastAnswer,
                                             Clock::time_point now, std::size_t bytes) const {
  if (!(secondsPerByte > 0) || !(pictureBytes > 0)) return std::nullopt;
  // When the line is expected to be done with what is on the way, in
  // seconds after now (negative: it should have been already).
  auto after = [&](Clock::time_point t) { return std::chrono::duration<double>(t - now).count(); };
  double done = after(lastAnswer);
  // Each request starts when the line is free or when it was sent, whichever is later. With the
  // last answer 0.5 s ago and 4000 bytes sent 0.2 s ago at 0.0001 s per byte, done is 0.2; a new
  // picture of 2000 bytes then gives 0.4 s.
  for (const StatusRequest& r : onTheWay) done = std::max(done, after(r.sent)) + static_cast<double>(r.bytes) * secondsPerByte;
  // An overdue estimate is raised to 0, since a picture sent now cannot start in the past.
  return std::max(done, 0.0) + (bytes > 0 ? static_cast<double>(bytes) : pictureBytes) * secondsPerByte;
}

struct PlaybackControl::State {
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t epoch = 0;
  std::uint64_t seeks = 0;
  bool paused = false;
  bool stopped = false;
  bool seekPending = false;  // a seek's target is not yet shown
  double position = 0;
  double restartAt = 0;
  std::optional<double> duration;
  PlaybackEnd ended = PlaybackEnd::none;
  bool soundExpected = false;
  // By Party: one past the last epoch each was ready in (0: none yet).
  std::uint64_t ready[2] = {0, 0};
  // The clock: running in clockEpoch (when it is the current epoch) from
  // clockStart at clockBase seconds.
  bool clockSet = false;
  std::uint64_t clockEpoch = 0;
  double clockBase = 0;
  std::chrono::steady_clock::time_point clockStart;
  // When each unanswered status request went out, oldest first.
  std::deque<StatusRequest> requests;
  LineEstimate line;
  std::chrono::steady_clock::duration lastRoundTrip{};
  std::chrono::steady_clock::time_point lastAnswer{};
  std::shared_ptr<StopSignal> change = std::make_shared<StopSignal>();
  std::shared_ptr<StopSignal> seek = std::make_shared<StopSignal>();

  // Under mu: a new epoch. Returns the change signal to raise once mu is let go.
  std::shared_ptr<StopSignal> next() {
    // Runs with mu held. Tokens handed out earlier belong to the returned signal, later ones to
    // the fresh one, so the caller must raise the old signal or its holders miss the change.
    ++epoch;
    auto old = std::move(change);
    change = std::make_shared<StopSignal>();
    cv.notify_all();
    return old;
  }
};

PlaybackControl::PlaybackControl(StopSignal& stop, double startAt, std::optional<double> duration)
    : stop_(stop), s_(std::make_shared<State>()) {
  s_->position = s_->restartAt = std::max(0.0, startAt);
  if (duration && *duration > 0) s_->duration = duration;
  // The callback captures the shared state, not this object, so the state lives as long as the
  // callback does. It copies both signals under the lock and raises them after it, so that code
  // woken by them can take the mutex.
  onStop_ = stop_.token().onRaise([s = s_] {
    std::shared_ptr<StopSignal> change, seek;
    {
      std::lock_guard lk(s->mu);
      s->stopped = true;
      change = s->change;
      seek = s->seek;
      s->cv.notify_all();
    }
    change->raise();
    seek->raise();
  });
}

void PlaybackControl::togglePause() {
  std::shared_ptr<StopSignal> old;
  {
    std::lock_guard lk(s_->mu);
    if (s_->stopped) return;
    s_->paused = !s_->paused;
    old = s_->next();
  }
  old->raise();
}

void PlaybackControl::seekBy(double seconds) {
  std::shared_ptr<StopSignal> old, oldSeek;
  {
    std::lock_guard lk(s_->mu);
    if (s_->stopped) return;
    // position already holds the target of a seek not yet shown, so quick seeks add up: from 100,
    // two of +30 lead to 130, then 160.
    double to = s_->position + seconds;
    // The inner max keeps the cap from going negative: a length of 62 caps at 57, a length of 3 at
    // 0.
    if (s_->duration) to = std::min(to, std::max(0.0, *s_->duration - 5));
    to = std::max(0.0, to);
    s_->position = s_->restartAt = to;
    s_->seekPending = true;
    ++s_->seeks;
    s_->paused = false;
    old = s_->next();
    // Only a seek replaces this signal; a pause or resume raises the change signal alone.
    oldSeek = std::exchange(s_->seek, std::make_shared<StopSignal>());
  }
  old->raise();
  oldSeek->raise();
}

void PlaybackControl::end(PlaybackEnd why) {
  {
    std::lock_guard lk(s_->mu);
    // Recorded before the stop is raised, so a thread woken by it finds the reason. The lock is
    // released first because the callback on stop_ takes the same mutex.
    if (s_->ended == PlaybackEnd::none) s_->ended = why;
  }
  stop_.raise();
}

PlaybackControl::Snapshot PlaybackControl::snapshot() const {
  std::lock_guard lk(s_->mu);
  return {s_->epoch, s_->paused, s_->position, s_->duration, s_->restartAt, s_->seeks, s_->seekPending};
}

std::uint64_t PlaybackControl::epoch() const {
  std::lock_guard lk(s_->mu);
  return s_->epoch;
}

bool PlaybackControl::paused() const {
  std::lock_guard lk(s_->mu);
  return s_->paused;
}

PlaybackEnd PlaybackControl::ended() const {
  std::lock_guard lk(s_->mu);
  return s_->ended;
}

void PlaybackControl::setDuration(double seconds) {
  if (!(seconds > 0)) return;
  std::lock_guard lk(s_->mu);
  s_->duration = seconds;
}

void PlaybackControl::showed(std::uint64_t epoch, double position) {
  std::lock_guard lk(s_->mu);
  // A late frame from before a seek would otherwise overwrite the target and clear seekPending.
  if (epoch != s_->epoch) return;
  s_->position = std::max(0.0, position);
  s_->seekPending = false;
}

StopToken PlaybackControl::changeToken() const {
  std::lock_guard lk(s_->mu);
  return s_->stopped ? stop_.token() : s_->change->token();
}

StopToken PlaybackControl::seekToken() const {
  std::lock_guard lk(s_->mu);
  return s_->stopped ? stop_.token() : s_->seek->token();
}

void PlaybackControl::waitWhilePaused() const {
  std::unique_lock lk(s_->mu);
  const std::uint64_t since = s_->epoch;
  // The epoch test catches a resume followed by another pause before this thread wakes: paused is
  // true again, but the epoch has moved.
  s_->cv.wait(lk, [&] { return !s_->paused || s_->stopped || s_->epoch != since; });
}

bool PlaybackControl::waitForChange(std::uint64_t since, std::chrono::steady_clock::duration d) const {
  std::unique_lock lk(s_->mu);
  return s_->cv.wait_for(lk, d, [&] { return s_->stopped || s_->epoch != since; });
}

void PlaybackControl::expectSound() {
  std::lock_guard lk(s_->mu);
  s_->soundExpected = true;
}

void PlaybackControl::startClock(std::uint64_t epoch, double position) {
  std::lock_guard lk(s_->mu);
  if (epoch != s_->epoch || s_->paused || s_->stopped) return;
  s_->clockSet = true;
  s_->clockEpoch = epoch;
  s_->clockBase = std::max(0.0, position);
  s_->clockStart = std::chrono::steady_clock::now();
  s_->cv.notify_all();
}

std::optional<double> PlaybackControl::clockPosition() const {
  std::lock_guard lk(s_->mu);
  // Nothing clears clockSet; a new epoch makes the clock stale by itself. The flag is needed
  // because clockEpoch starts at 0, as the first epoch does.
  if (!s_->clockSet || s_->clockEpoch != s_->epoch || s_->paused) return std::nullopt;
  return s_->clockBase + std::chrono::duration<double>(std::chrono::steady_clock::now() - s_->clockStart).count();
}

void PlaybackControl::statusRequested(std::size_t bytes) {
  std::lock_guard lk(s_->mu);
  s_->requests.push_back({std::chrono::steady_clock::now(), bytes});
  s_->line.sent(bytes);
}

void PlaybackControl::statusAnswered() {
  std::lock_guard lk(s_->mu);
  if (s_->requests.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  s_->lastRoundTrip = now - s_->requests.front().sent;
  // Answers carry no identity, so each is matched to the oldest request. This must come before
  // lastAnswer is overwritten, as it needs the previous answer's time.
  s_->line.answered(s_->requests.front(), now, s_->lastAnswer);
  s_->lastAnswer = now;
  s_->requests.pop_front();
  s_->cv.notify_all();
}

PlaybackControl::Flow PlaybackControl::flow() const {
  std::lock_guard lk(s_->mu);
  return {static_cast<int>(s_->requests.size()), s_->lastRoundTrip, s_->lastAnswer,
          s_->requests.empty() ? std::chrono::steady_clock::time_point{} : s_->requests.front().sent};
}

LineEstimate PlaybackControl::line() const {
  std::lock_guard lk(s_->mu);
  return s_->line;
}

std::optional<double> PlaybackControl::expectedTransfer(std::size_t bytes) const {
  std::lock_guard lk(s_->mu);
  // A span needs contiguous memory, which a deque does not give, hence the copy.
  const std::vector<StatusRequest> onTheWay(s_->requests.begin(), s_->requests.end());
  return s_->line.transfer(onTheWay, s_->lastAnswer, std::chrono::steady_clock::now(), bytes);
}

void PlaybackControl::forgetOldestRequest() {
  std::lock_guard lk(s_->mu);
  // The rate and the last answer's time stay as they were, as nothing was measured.
  if (!s_->requests.empty()) s_->requests.pop_front();
  s_->cv.notify_all();
}

bool PlaybackControl::waitForAnswers(int limit, std::chrono::steady_clock::duration d) const {
  std::unique_lock lk(s_->mu);
  const std::uint64_t since = s_->epoch;
  s_->cv.wait_for(lk, d, [&] {
    return static_cast<int>(s_->requests.size()) < limit || s_->stopped || s_->epoch != since;
  });
  // Counted again because a stop or change also ends the wait, with the queue possibly still full.
  return static_cast<int>(s_->requests.size()) < limit;
}

PlaybackControl::Meeting PlaybackControl::meet(Party who, std::uint64_t epoch, std::chrono::steady_clock::duration limit) {
  const int me = who == Party::picture ? 0 : 1, other = 1 - me;
  std::unique_lock lk(s_->mu);
  // Storing epoch + 1 keeps 0 free for "never ready": ready in epoch 4 is stored as 5. The max
  // stops a late call for an older epoch from undoing a newer one.
  s_->ready[me] = std::max(s_->ready[me], epoch + 1);
  s_->cv.notify_all();
  if (who == Party::picture && !s_->soundExpected) return Meeting::alone;
  s_->cv.wait_for(lk, limit, [&] { return s_->ready[other] > epoch || s_->epoch != epoch || s_->stopped; });
  // Tested before the change, so a partner that became ready counts as met even if the epoch has
  // since moved.
  if (s_->ready[other] > epoch) return Meeting::met;
  if (s_->epoch != epoch || s_->stopped) return Meeting::changed;
  return Meeting::late;
}

}  // namespace vidlark::term
