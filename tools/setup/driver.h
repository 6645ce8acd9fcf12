// The installer's run from banner to "Press Enter to exit... ": install
// directory, Windows class, the three steps in their order with the two
// notices between them, the failure summary and the closing notes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace vidlark::setup {

/// Everything the driver takes from the outside world.
struct DriverDeps {
  Writer* out = nullptr;  ///< borrowed; outlives the driver
  /// Reads one line from standard input; returns at its end too.
  std::function<void()> waitForEnter;
  std::function<Result<std::string>()> selfPath;
  std::function<Status(const std::string& dir)> changeDir;
  std::function<bool()> detectWin7;
  std::function<Status(const std::string& dir, bool win7)> installYtDlp;
  std::function<Status(const std::string& dir)> installQuickJS;
  std::function<Status(const std::string& dir, bool win7)> writeYtDlpConf;
  /// Set on Linux only: the install directory, created when missing. Its
  /// presence makes run() the Linux run (no Windows class, no wait for Enter).
  std::function<Result<std::string>()> linuxInstallDir;
  /// uname's machine name, shown on Linux.
  std::function<std::string()> machine;
};

class SetupDriver {
 public:
  explicit SetupDriver(DriverDeps deps);
  /// The whole run; returns the exit status (0, or 1 after a fatal error).
  int run();
  /// Names of the failed steps, in the order they failed.
  const std::vector<std::string>& failedSteps() const { return failedSteps_; }

 private:
  int runLinux();
  void runStep(const std::string& name, const std::function<Status()>& op);
  /// Prints "FATAL: " and msg, waits for Enter; the status to exit with (1).
  int fatal(const std::string& msg);
  void say(const std::string& s);
  /// The rule, the summary of the failed steps (or "All steps completed.").
  void summary();

  DriverDeps deps_;
  std::vector<std::string> failedSteps_;
};

}  // namespace vidlark::setup
