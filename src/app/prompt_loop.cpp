#include "app/prompt_loop.h"

#include "base/text.h"
#include "platform/log.h"

namespace vidlark::app {

void runPromptLoop(Session& s) {
  std::string line;
  for (;;) {
    auto b = s.input->readByte();
    if (!b) {
      vlog("prompt: input ended: %s", b.error().message.c_str());
      return;
    }
    if (*b == 3) return;
    if (*b != '\r' && *b != '\n') {
      if (*b >= 0x20 && *b < 0x7f && line.size() < 50) line += static_cast<char>(*b);
      continue;
    }
    std::string_view cmd = trimSpace(line);
    if (equalsIgnoreCase(cmd, "q") || equalsIgnoreCase(cmd, "quit")) return;
    line.clear();
  }
}

}  // namespace vidlark::app
