/*
 * Switches the terminal on descriptor 0 to raw mode and back through termios. makeStdinRaw changes
 * a copy of the current settings and keeps the old ones in the object it returns, for restore to
 * apply. An object that holds none, default-made or moved from, restores nothing.
 */
#include <cerrno>
#include <cstring>
#include <termios.h>
#include <unistd.h>

#include "base/text.h"
#include "platform/console.h"

namespace vidlark::platform {

struct ConsoleMode::Saved {
  termios mode{};
};

// Defined here, where Saved is complete, because unique_ptr needs the full type to delete it.
ConsoleMode::ConsoleMode() = default;
ConsoleMode::ConsoleMode(ConsoleMode&&) noexcept = default;
ConsoleMode& ConsoleMode::operator=(ConsoleMode&&) noexcept = default;
ConsoleMode::~ConsoleMode() = default;

bool ConsoleMode::stdinIsConsole() {
  termios t{};
  return ::tcgetattr(0, &t) == 0;
}

Result<ConsoleMode> ConsoleMode::makeStdinRaw() {
  termios old{};
  if (::tcgetattr(0, &old) != 0) return fail(std::strerror(errno));
  termios raw = old;
  // c_oflag is not touched, so output processing, such as newline translation, stays as it was.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  // A read waits for at least one byte, with no time limit.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(0, TCSANOW, &raw) != 0) return fail(std::strerror(errno));
  ConsoleMode m;
  m.saved_ = std::make_unique<Saved>();
  m.saved_->mode = old;
  return m;
}

void ConsoleMode::restore() {
  if (saved_) ::tcsetattr(0, TCSANOW, &saved_->mode);
}

}  // namespace vidlark::platform
