// Raw mode for a terminal or console on the door's standard input: no echo,
// no line buffering, no signal keys (Ctrl-C arrives as the byte 3).
#pragma once

#include <memory>

#include "base/error.h"

namespace vidlark::platform {

class ConsoleMode {
 public:
  struct Saved;
  ConsoleMode();
  ConsoleMode(ConsoleMode&&) noexcept;
  ConsoleMode& operator=(ConsoleMode&&) noexcept;
  ~ConsoleMode();  ///< does not restore: restore() is an explicit clean-up step

  /// True when standard input is a terminal (its mode can be read).
  static bool stdinIsConsole();
  /// Switches standard input to raw mode and keeps the old mode.
  static Result<ConsoleMode> makeStdinRaw();
  /// Sets the saved mode back; harmless to call twice.
  void restore();

 private:
  std::unique_ptr<Saved> saved_;
};

}  // namespace vidlark::platform
