// The state of one running playback that the caller's keys change and that
// the picture, the sound and the screen follow: paused or not, where in the
// video it is, where a seek asked it to go, and how the playback is to end.
//
// One object per playback, owned by the application's playback code. The key
// thread calls the commands; the video pipeline reports each frame shown;
// the sound pipelines and the progress display only read and wait. Every
// change (pause, resume, seek) starts a new epoch: a pipeline remembers the
// epoch it started in and, once it differs, holds (paused) or restarts at
// restartAt() (seek).
//
// The playback clock: the picture starts it with the first frame it shows in
// an epoch, so time before the first frame exists does not count; from then
// on the video's position by the clock is that frame's position plus the
// wall time since. The picture picks its frames by the clock and the sounds
// follow it. Flow control: the picture counts the status requests it sent
// after its pictures and the key thread the terminal's answers, so the
// picture knows how much of what it sent the terminal has not yet parsed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "term/stop_signal.h"

namespace vidlark::term {

/// A status request on the way: when it went out and the bytes of the
/// picture written before it.
struct StatusRequest {
  std::chrono::steady_clock::time_point sent;
  std::size_t bytes = 0;
};

/// The caller's line as the answers to status requests show it. A terminal
/// answers a request once it has parsed everything before it, so an answer
/// marks the moment the picture before it was taken in; the line carried that
/// picture from when it was sent, or from the previous answer when it was
/// still busy then. Both figures are smoothed over recent pictures.
struct LineEstimate {
  using Clock = std::chrono::steady_clock;
  double secondsPerByte = 0;  ///< 0: no answer has shown it yet
  /// The size of a large recent picture: the largest at once, decaying
  /// toward smaller ones as they come; 0: none sent yet. A picture's size
  /// follows its scene, so the next one may be as large as any of these.
  double pictureBytes = 0;

  /// A picture of bytes went out.
  void sent(std::size_t bytes);
  /// The request r was answered at when; previousAnswer: the answer before
  /// it (a time before r.sent, or the clock's epoch, when there was none).
  /// A request of no bytes, or an answer that took no time, teaches nothing.
  void answered(const StatusRequest& r, Clock::time_point when, Clock::time_point previousAnswer);
  /// Seconds from now until a picture of bytes (0: pictureBytes), sent now,
  /// is taken in: after the requests still on the way (oldest first), which
  /// the line takes up from lastAnswer on, at secondsPerByte. nullopt until
  /// both figures are known.
  std::optional<double> transfer(std::span<const StatusRequest> onTheWay, Clock::time_point lastAnswer,
                                 Clock::time_point now, std::size_t bytes = 0) const;
};

/// How a playback ended, as far as the caller's keys decided it.
enum class PlaybackEnd {
  none,         ///< not ended by a key: the video ended, failed, or the input ended
  stopKey,      ///< a stop key (Q, q, Enter, Ctrl-C, a lone ESC)
  channelUp,    ///< the previous library entry is to play next
  channelDown,  ///< the next library entry is to play next
};

class PlaybackControl {
 public:
  /// stop is the playback's stop signal (the player's); it is borrowed and
  /// must outlive this object. startAt: the video position (seconds) the
  /// playback starts from; duration: the video's length when known.
  explicit PlaybackControl(StopSignal& stop, double startAt = 0, std::optional<double> duration = std::nullopt);
  PlaybackControl(const PlaybackControl&) = delete;
  PlaybackControl& operator=(const PlaybackControl&) = delete;

  // Commands, from the key thread.

  /// Pauses a running playback, resumes a paused one.
  void togglePause();
  /// Moves the position by seconds (negative: back), from the position of the
  /// last frame shown (or the pending target of a seek not yet shown), kept
  /// within 0 and, when the duration is known, 5 seconds before its end. A
  /// seek while paused resumes.
  void seekBy(double seconds);
  /// Ends the playback for a key: records why and raises the stop signal.
  /// The first reason recorded wins.
  void end(PlaybackEnd why);

  // State, from any thread.

  struct Snapshot {
    std::uint64_t epoch = 0;
    bool paused = false;
    double position = 0;  ///< seconds: the last frame shown, or the seek target until one is
    std::optional<double> duration;
    double restartAt = 0;  ///< where a pipeline (re)started in this epoch begins
    std::uint64_t seeks = 0;  ///< seeks so far: a pipeline started before the last one is out of date
    bool seeking = false;     ///< the last seek's target has no frame shown yet
  };
  Snapshot snapshot() const;
  std::uint64_t epoch() const;
  bool paused() const;
  PlaybackEnd ended() const;
  const StopSignal& stopSignal() const { return stop_; }

  /// The duration, once the tools learnt it (a value of 0 or less is ignored).
  void setDuration(double seconds);
  /// The video pipeline showed a frame at position (seconds) in epoch; a
  /// report from an older epoch is ignored.
  void showed(std::uint64_t epoch, double position);

  /// A token raised at the next change (pause, resume, seek) after this call
  /// or at the stop, whichever comes first: for reads and waits that a
  /// change must cut short.
  StopToken changeToken() const;
  /// A token raised at the next seek after this call or at the stop: a
  /// pipeline takes it before the snapshot it starts from, and ends its tools
  /// once it is raised (a pause or a resume leaves them running).
  StopToken seekToken() const;
  /// Blocks while paused; returns at a resume, a seek or the stop, at once
  /// when not paused.
  void waitWhilePaused() const;
  /// Waits until d has passed, the epoch differs from since, or the stop.
  /// True when it returned early.
  bool waitForChange(std::uint64_t since, std::chrono::steady_clock::duration d) const;

  // The playback clock.

  /// The picture showed its first frame of epoch, at position (seconds): the
  /// clock of that epoch runs from now. Ignored for an epoch that is over or
  /// while paused. Calling it again in the same epoch sets the clock anew.
  void startClock(std::uint64_t epoch, double position);
  /// The video position (seconds) by the clock now; nullopt while paused and
  /// until the picture has started the clock in the current epoch.
  std::optional<double> clockPosition() const;

  // Flow control: status requests (CSI 5 n) the picture sent after its
  // pictures, and the terminal's answers (CSI 0 n).

  /// A status request is about to go out after a picture of bytes (0: not
  /// known): call before writing it, so that its answer never comes before
  /// it is counted.
  void statusRequested(std::size_t bytes = 0);
  /// The terminal answered one (from the key thread). An answer with none
  /// outstanding (one of an earlier playback) is ignored.
  void statusAnswered();
  struct Flow {
    int unanswered = 0;
    /// From sending the last answered request to its answer: how long the
    /// terminal took to parse what was sent before it, zero before the first.
    std::chrono::steady_clock::duration lastRoundTrip{};
    /// When the last answer came (the epoch of steady_clock before the first).
    std::chrono::steady_clock::time_point lastAnswer{};
    /// When the oldest unanswered request went out (with unanswered > 0).
    std::chrono::steady_clock::time_point oldestRequest{};
  };
  Flow flow() const;
  /// Seconds from now until a picture of bytes (0: as large as recent
  /// ones), sent now, reaches the terminal, by the rate the answers showed
  /// (see LineEstimate::transfer); nullopt until an answer has shown it.
  std::optional<double> expectedTransfer(std::size_t bytes = 0) const;
  /// The line as the answers have shown it so far.
  LineEstimate line() const;
  /// Counts the oldest unanswered request as never to be answered (its
  /// answer was lost on the way).
  void forgetOldestRequest();
  /// Waits until fewer than limit requests are unanswered, up to d, cut short
  /// by the stop or a change; true when fewer are unanswered.
  bool waitForAnswers(int limit, std::chrono::steady_clock::duration d) const;

  // At the start, and after a resume or a seek, the picture and a sound that
  // runs its own download (SyncTERM's) go on together: each reports when it
  // is ready to go on and waits for the other, so neither runs ahead of the
  // other by the time its download takes to start.

  enum class Party { picture, sound };
  enum class Meeting {
    alone,    ///< nobody to wait for: the picture with no sound expected
    met,      ///< the other party is ready in the same epoch
    late,     ///< the limit passed first: go on without the other
    changed,  ///< a change or the stop came first
  };
  /// A sound pipeline takes part in the meetings from now on.
  void expectSound();
  /// who is ready to go on in epoch (the picture with its first frame, the
  /// sound with its first segment, or the sound giving up on the stretch:
  /// call with a limit of 0). Waits for the other party up to limit.
  Meeting meet(Party who, std::uint64_t epoch, std::chrono::steady_clock::duration limit);

 private:
  struct State;
  StopSignal& stop_;
  std::shared_ptr<State> s_;  ///< shared with the wake-up registered on stop_
  StopToken::Registration onStop_;
};

}  // namespace vidlark::term
