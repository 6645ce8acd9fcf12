// The one-shot stop signal of one playback: raised at most once and never
// lowered. The player owns it; the key pump and the orchestration raise it,
// the pipelines and the audio streamer watch it.
//
// Built on a mutex and condition variables alone. The Windows toolchain's
// std::stop_token, std::latch and semaphores wait through libstdc++'s atomic
// wait, which on targets without a futex can lose a wake-up and sleep forever.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace vidlark::term {

namespace detail {
struct StopState;
}

/// What a cancellable read or wait watches. A default token is never raised.
class StopToken {
 public:
  StopToken() = default;

  bool raised() const;

  /// Ends a wake-up registration when destroyed.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept;
    ~Registration();

   private:
    friend class StopToken;
    Registration(std::shared_ptr<detail::StopState> s, std::uint64_t id) : s_(std::move(s)), id_(id) {}
    void reset();
    std::shared_ptr<detail::StopState> s_;
    std::uint64_t id_ = 0;
  };

  /// Calls wake once the signal is raised: on the raising thread, or at once
  /// on this one when it already is. wake may still run shortly after the
  /// registration has ended, so it must own (share) whatever it touches, and it
  /// must not raise the signal itself.
  [[nodiscard]] Registration onRaise(std::function<void()> wake) const;

 private:
  friend class StopSignal;
  explicit StopToken(std::shared_ptr<detail::StopState> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::StopState> s_;
};

class StopSignal {
 public:
  StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  /// Raises the signal. Safe from any number of threads at once; returns true
  /// only for the one call that raised it.
  bool raise();
  bool raised() const;
  /// A token that is raised once the signal is.
  StopToken token() const { return StopToken(s_); }

  /// Waits until d has passed or the signal is raised, whichever comes first.
  /// Returns whether the signal is raised.
  bool waitFor(std::chrono::steady_clock::duration d) const;

 private:
  std::shared_ptr<detail::StopState> s_;
};

}  // namespace vidlark::term
