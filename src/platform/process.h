// Child processes: started from an argument vector without a shell, with each
// standard stream from nothing, a pipe, or a handle of another child's pipe;
// standard error captured in memory. Killing is always forceful.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/handle.h"

namespace vidlark::platform {

struct ExitStatus {
  int code = -1;    ///< exit code, -1 when ended by a signal
  int signal = 0;   ///< the signal that ended it (POSIX only), else 0
  bool success() const { return code == 0; }
  /// "exit status N" or "signal: killed" and the like.
  std::string describe() const;
};

enum class StdinMode { null, pipe, handle };
enum class StdoutMode { null, pipe, handle, inherit };
enum class StderrMode { null, capture, inherit };

struct SpawnOptions {
  /// argv[0] is the program: a path, or a bare name looked up on the search path.
  std::vector<std::string> argv;
  StdinMode stdinMode = StdinMode::null;
  NativeHandle stdinHandle = kInvalidHandle;   ///< with StdinMode::handle; the caller keeps it
  StdoutMode stdoutMode = StdoutMode::pipe;
  NativeHandle stdoutHandle = kInvalidHandle;  ///< with StdoutMode::handle; the caller keeps it
  StderrMode stderrMode = StderrMode::capture;
  /// "NAME=value" entries that replace or add to the inherited environment.
  std::vector<std::string> env;
  /// The child's working directory; empty: the door's own.
  std::string workDir;
};

/// One started child. Shared between its owner, the registry and reaper tasks;
/// every operation is safe from any thread.
class Process {
 public:
  virtual ~Process() = default;

  /// Starts the child. The error carries the platform's reason.
  static Result<std::shared_ptr<Process>> start(const SpawnOptions& opts);

  virtual int pid() const = 0;
  /// The parent's end of the child's stdin pipe (StdinMode::pipe); taking it moves ownership.
  virtual Handle takeStdin() = 0;
  /// The parent's end of the child's stdout pipe (StdoutMode::pipe); taking it moves ownership.
  virtual Handle takeStdout() = 0;
  /// What the child wrote to stderr so far (StderrMode::capture); complete once
  /// wait() has returned.
  virtual std::string stderrText() const = 0;
  /// Forceful kill of the child and anything it started; ignored once reaped.
  /// Works on a suspended child too.
  virtual void kill() = 0;
  /// Stops the child from running (its threads no longer get the processor)
  /// until resume(); it keeps its pipes and files. Not the things it started.
  /// Ignored once reaped; the error carries the platform's reason.
  virtual Status suspend() = 0;
  virtual Status resume() = 0;
  /// Waits for the end and reaps. Any number of threads may wait; all get the status.
  virtual ExitStatus wait() = 0;
  /// Non-blocking: true once the child has been reaped.
  virtual bool reaped() const = 0;
};

/// This process's id.
int currentPid();

/// Output of a short query run to its end.
struct RunOutput {
  std::string out;        ///< the first bytes of standard output, at most the run's keep
  std::string err;        ///< the tail of standard error (see stderrText)
  ExitStatus status;
  bool outCut = false;    ///< standard output went on beyond what was kept
};

/// What runToEnd() keeps of standard output unless told otherwise, in bytes.
inline constexpr std::size_t kRunOutputKeep = std::size_t(16) << 20;

/// Runs argv with stdin from nothing, collects stdout (its first keep bytes;
/// the rest is read and thrown away) and stderr and waits.
/// Fails only when the program cannot be started.
Result<RunOutput> runToEnd(const std::vector<std::string>& argv, std::size_t keep = kRunOutputKeep);

/// Waits for p in a detached task, then calls then(p) there (may be empty).
void reapInBackground(std::shared_ptr<Process> p, std::function<void(Process&)> then = {});

/// Waits until every reapInBackground task has finished (its then included),
/// at most limit; true when none is left. For a process about to exit: a
/// task cut off by the exit leaves its clean-up (a tool's working directory)
/// undone.
bool waitForBackgroundReaps(std::chrono::milliseconds limit);

}  // namespace vidlark::platform
