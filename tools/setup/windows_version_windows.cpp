#include <windows.h>

#include "windows_version.h"

namespace vidlark::setup {

static_assert(sizeof(OSVERSIONINFOEXW) == 284);

bool detectWin7() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = 284;
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (fn) fn(&info);
  }
  return isWin7OrOlder(info.dwMajorVersion, info.dwMinorVersion);
}

}  // namespace vidlark::setup
