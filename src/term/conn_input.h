// The caller's input: one owned byte source over the connection that every
// reader of the door uses in turn (probes, line editor, pick lists, notices,
// the key pump).
//
// A background task reads the connection into a queue of at most `capacity`
// bytes; readers take bytes from the queue. So a probe that gives up at its
// deadline leaves nothing pending that could swallow a later byte, and a read
// cancelled through its stop token never consumes a byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "term/stop_signal.h"

namespace vidlark::term {

/// The caller's idle clock: how long the door waits for a key before it gives
/// up on the caller. It counts only time spent waiting in reads while no
/// IdlePause is held, and starts again from zero at every byte consumed.
struct IdleLimit {
  std::chrono::steady_clock::duration limit{};       ///< zero or less: no limit
  std::chrono::steady_clock::duration warnBefore{};  ///< onWarn runs this long before the limit
  /// Runs once on the reading thread, without the input's lock, when the warning is due.
  std::function<void()> onWarn;
  /// Runs on the reading thread, without the lock, at the first byte consumed after onWarn.
  std::function<void()> onResume;
};

/// The caller's time limit: a wall-clock end of the session, with alarms
/// before it (warnings, a countdown). Unlike the idle clock it runs whether
/// or not anyone reads and no key starts it again.
struct TimeLimit {
  struct Alarm {
    std::chrono::steady_clock::time_point at;
    /// Runs once, on the thread that is reading when the alarm is due (or at
    /// the next read after it), without the input's lock.
    std::function<void()> run;
  };
  std::chrono::steady_clock::time_point end;
  std::vector<Alarm> alarms;  ///< in any order; each runs once, earliest first
};

class ConnInput {
  struct State;

 public:
  /// capacity bounds what is read ahead of the readers (the buffered-reader size).
  explicit ConnInput(std::shared_ptr<Reader> raw, std::size_t capacity = 4096);
  ~ConnInput();
  ConnInput(const ConnInput&) = delete;
  ConnInput& operator=(const ConnInput&) = delete;

  /// Waits for and consumes one byte. Fails with the connection's error
  /// (eof set at end of input) once the queue is empty, or with "cancelled"
  /// once stop is requested, even when bytes are waiting; a cancelled read
  /// consumes nothing. Fails with an end of input once the idle limit is
  /// spent, and at once in every later read until a byte is consumed; then
  /// idleExpired() is true.
  Result<std::uint8_t> readByte(const StopToken& stop = {});
  /// Waits for the next byte without consuming it.
  Result<std::uint8_t> peekByte(const StopToken& stop = {});
  /// Bytes that can be read without waiting.
  std::size_t buffered() const;
  /// Throws away every byte held now, without waiting for more.
  void dropBuffered();
  /// Ends the input as if the connection had: what is held and anything
  /// read later is dropped, and every read from now on fails with why (a
  /// caller whose output is gone is not served, whatever the input does).
  void end(Error why);

  /// Puts bytes back in front of everything held, so the next reader gets
  /// them first and in their order (what a probe read but did not take as a
  /// reply). May hold more than capacity until readers catch up.
  void unread(std::string_view bytes);

  /// One probe read: waits until at least one byte is there, the deadline
  /// passes (empty result) or input has ended (the error, once nothing is
  /// left); then takes at most max bytes.
  Result<std::string> readSome(std::chrono::steady_clock::time_point deadline, std::size_t max);

  /// Sets the time limit: from limit.end on every read fails at once as an
  /// end of input ("the caller's time is up"), also with bytes waiting, and
  /// timeExpired() is true; alarms run while a read waits.
  void setTimeLimit(TimeLimit limit);
  /// True once the time limit's end has passed.
  bool timeExpired() const;

  /// Sets the idle clock; the time already spent counts against the new limit.
  void setIdleLimit(IdleLimit idle);
  /// True while the idle limit is spent and no byte has come since.
  bool idleExpired() const;
  /// While one is alive, time spent waiting in reads does not count as idle
  /// (a playback, whose key pump reads for stop keys). Move-only.
  class IdlePause {
   public:
    IdlePause(IdlePause&& o) noexcept;
    IdlePause& operator=(IdlePause&&) = delete;
    ~IdlePause();

   private:
    friend class ConnInput;
    explicit IdlePause(std::shared_ptr<State> s);
    std::shared_ptr<State> s_;
  };
  [[nodiscard]] IdlePause pauseIdle();

 private:
  std::shared_ptr<State> s_;
  void ensureStarted();
  Result<std::uint8_t> next(const StopToken& stop, bool consume);
};

}  // namespace vidlark::term
