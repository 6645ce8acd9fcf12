#include "platform/console.h"

#include "platform/windows/wide.h"

// Missing from older SDK headers; Windows 7 has neither flag and refuses a
// mode that holds them, which only costs the VT translation.
#ifndef ENABLE_VIRTUAL_TERMINAL_INPUT
#define ENABLE_VIRTUAL_TERMINAL_INPUT 0x0200
#endif
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace vidlark::platform {

struct ConsoleMode::Saved {
  DWORD input = 0;
  bool haveOutput = false;
  DWORD output = 0;
};

ConsoleMode::ConsoleMode() = default;
ConsoleMode::ConsoleMode(ConsoleMode&&) noexcept = default;
ConsoleMode& ConsoleMode::operator=(ConsoleMode&&) noexcept = default;
ConsoleMode::~ConsoleMode() = default;

bool ConsoleMode::stdinIsConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

Result<ConsoleMode> ConsoleMode::makeStdinRaw() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD old = 0;
  if (!GetConsoleMode(in, &old)) return fail(win::lastErrorText());
  // Without processed input Ctrl-C reaches the door as the byte 3 instead of
  // raising a console control event.
  DWORD raw = old & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
  if (!SetConsoleMode(in, raw | ENABLE_VIRTUAL_TERMINAL_INPUT) && !SetConsoleMode(in, raw)) {
    return fail(win::lastErrorText());
  }
  ConsoleMode m;
  m.saved_ = std::make_unique<Saved>();
  m.saved_->input = old;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD outMode = 0;
  if (GetConsoleMode(out, &outMode)) {
    m.saved_->haveOutput = true;
    m.saved_->output = outMode;
    SetConsoleMode(out, outMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  return m;
}

void ConsoleMode::restore() {
  if (!saved_) return;
  SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), saved_->input);
  if (saved_->haveOutput) SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), saved_->output);
}

}  // namespace vidlark::platform
