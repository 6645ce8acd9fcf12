#include <windows.h>

#include "base/text.h"
#include "win_text.h"

namespace vidlark::setup::win {

std::string systemMessage(unsigned long code, const wchar_t* module) {
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE mod = nullptr;
  if (module) {
    mod = GetModuleHandleW(module);
    if (mod) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  flags |= FORMAT_MESSAGE_FROM_SYSTEM;
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(flags, mod, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string msg;
  if (n > 0 && buf) msg = std::string(trimSpace(narrow(std::wstring_view(buf, n))));
  if (buf) LocalFree(buf);
  if (msg.empty()) msg = strf("error %lu", code);
  return msg;
}

}  // namespace vidlark::setup::win
