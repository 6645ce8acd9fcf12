// Drives a program on a pseudo-terminal as a caller's terminal would: the
// program's standard input and output are the pty's slave side, the test
// holds the master side. Output arrives byte for byte (no output processing
// by the pty); input is cooked with echo until the program changes that.
// POSIX only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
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

class PtySession {
 public:
  using Duration = std::chrono::steady_clock::duration;

  /// Starts program (the built door by default) with args on a new pty and
  /// env ("NAME=value") added to the environment; TMPDIR and HOME point at a
  /// private directory and VIDLARK_ALLOW_PRIVATE_LINKS is 1 unless env sets them.
  /// Throws std::runtime_error when the pty or the process cannot be made.
  explicit PtySession(std::vector<std::string> args, std::vector<std::string> env = {},
                      std::string program = VIDLARK_DOOR_BIN);
  ~PtySession();  ///< kills the program if it still runs
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  /// Types bytes on the terminal's keyboard.
  void write(std::string_view bytes);

  /// Drops the connection as a caller's hang-up would: the master side goes
  /// away once the read in progress returns (at the program's next output),
  /// so the program's reads and writes on the slave side fail from then on.
  /// Output stops being recorded; write() goes nowhere.
  void hangUp();
  /// Hangs up from the reading side the moment the output so far satisfies
  /// when, before another byte is read: the program is cut off in the middle
  /// of whatever it was writing then.
  void hangUpWhen(std::function<bool(std::string_view output)> when);

  /// Everything the program has written so far.
  std::string output() const;
  /// The output from offset from on.
  std::string output(std::size_t from) const;
  /// Waits until the output holds needle at or after offset from; its
  /// position, or nullopt after timeout.
  std::optional<std::size_t> waitFor(std::string_view needle, Duration timeout, std::size_t from = 0);

  /// When the byte at offset of the output came in (time_point::max() when
  /// it has not yet).
  std::chrono::steady_clock::time_point arrivalOf(std::size_t offset) const;

  /// Waits for the program's end; its status, or nullopt after timeout.
  std::optional<platform::ExitStatus> waitExit(Duration timeout);
  /// Waits until the program's end and its last output have both come in.
  bool waitOutputClosed(Duration timeout);

  /// The private directory.
  const TempDir& tmp() const { return tmp_; }
  /// The door's diagnostic log (vidlark.log in the program's TMPDIR) as it is now.
  std::string log() const;
  /// Waits until the log holds needle; false after timeout.
  bool waitForLog(std::string_view needle, Duration timeout = std::chrono::seconds(30)) const;
  std::string stderrText() const { return proc_->stderrText(); }
  int pid() const { return proc_->pid(); }

 private:
  TempDir tmp_;
  std::string logPath_;
  platform::Handle master_;
  std::shared_ptr<platform::Process> proc_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::size_t>> arrivals_;  ///< (when, output size after)
  bool outClosed_ = false;
  std::optional<platform::ExitStatus> status_;
  std::function<bool(std::string_view)> hangUpWhen_;
  std::thread reader_;
  std::thread waiter_;
};

}  // namespace vidlark::testing
