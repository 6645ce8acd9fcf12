#include "screen/status.h"

#include <chrono>
#include <string>
#include <thread>

#include "base/text.h"

namespace vidlark::screen {

void setStatus(Writer& w, std::string_view text) {
  std::string s = cursorPos(24, 1) + "\033[K" + cursorPos(24, 2);
  s += text;
  s += "\033[0m";
  put(w, s);
}

void flashStatus(Writer& w, std::string_view text) {
  setStatus(w, text);
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
}

}  // namespace vidlark::screen
