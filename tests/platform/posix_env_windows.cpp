// They change the process environment itself (the one children and getEnv
// see), through the wide API so UTF-8 values survive; an empty value stays set
// rather than removing the variable as _putenv would.
#include <windows.h>

#include <string>

#include "platform/posix_env_windows.h"

namespace {
std::wstring widen(const char* s) {
  std::string t(s);
  if (t.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, t.data(), static_cast<int>(t.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, t.data(), static_cast<int>(t.size()), w.data(), n);
  return w;
}
}  // namespace

int setenv(const char* name, const char* value, int overwrite) {
  std::wstring wname = widen(name);
  if (!overwrite && GetEnvironmentVariableW(wname.c_str(), nullptr, 0) > 0) return 0;
  return SetEnvironmentVariableW(wname.c_str(), widen(value).c_str()) ? 0 : -1;
}

int unsetenv(const char* name) { return SetEnvironmentVariableW(widen(name).c_str(), nullptr) ? 0 : -1; }
