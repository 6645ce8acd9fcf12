// The door on a pty behind a caller's line: a reader that takes the door's
// output at a fixed number of bytes a second, optionally through a buffer
// in between (as a BBS or a TCP send buffer holds what the caller has not
// yet received), and a terminal at the far end that answers the start-up
// probe and the status requests (CSI 5 n) as a real one does: only once
// every byte before the request has reached it. POSIX only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/handle.h"
#include "platform/process.h"
#include "test_util.h"

namespace vidlark::testing {

struct Line {
  /// Bytes a second that reach the terminal; 0: as fast as they come.
  double bytesPerSecond = 0;
  /// Bytes held between the door and the line (0: only the pty's own).
  std::size_t buffer = 0;
  /// The terminal answers status requests, at start-up and later.
  bool answersStatus = true;
  /// Its answer to the start-up probe, sent when the probe's last query
  /// (DA1) has reached it; empty: a sixel terminal's DA1 answer alone.
  std::string probeAnswer;
};

class LineTerminal {
 public:
  using Clock = std::chrono::steady_clock;

  /// Starts the built door with args and env ("NAME=value") on a new pty.
  /// Throws std::runtime_error when the pty or the process cannot be made.
  LineTerminal(Line line, std::vector<std::string> args, std::vector<std::string> env = {});
  ~LineTerminal();
  LineTerminal(const LineTerminal&) = delete;
  LineTerminal& operator=(const LineTerminal&) = delete;

  /// Types bytes on the terminal's keyboard.
  void type(std::string_view bytes);

  /// What has reached the terminal so far.
  std::string output() const;
  std::size_t size() const;
  /// When the byte at offset reached the terminal (time_point::max() when it
  /// has not yet).
  Clock::time_point arrivalOf(std::size_t offset) const;
  /// Waits until what reached the terminal holds needle at or after from.
  std::optional<std::size_t> waitFor(std::string_view needle, Clock::duration timeout, std::size_t from = 0);
  /// Status requests answered so far, and when the last answer went out.
  int answers() const;
  /// Waits until more than n status requests have been answered.
  bool waitAnswers(int n, Clock::duration timeout);

  std::optional<platform::ExitStatus> waitExit(Clock::duration timeout);
  /// The door's log as it is now.
  std::string log() const;
  bool waitForLog(std::string_view needle, Clock::duration timeout = std::chrono::seconds(30)) const;

 private:
  void pump();
  // Answers what newly reached the terminal, from scanned on; under mu_.
  void answerLocked();

  Line line_;
  TempDir tmp_;
  platform::Handle master_;
  std::shared_ptr<platform::Process> proc_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  std::vector<std::pair<Clock::time_point, std::size_t>> arrivals_;  ///< (when, output size after)
  std::size_t scanned_ = 0;
  bool probed_ = false;
  int answers_ = 0;
  bool closed_ = false;
  bool stopping_ = false;
  std::optional<platform::ExitStatus> status_;
  std::thread reader_;
  std::thread waiter_;
};

}  // namespace vidlark::testing
