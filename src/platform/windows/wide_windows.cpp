/*
 * Converts text between UTF-8 and UTF-16, measuring first and then filling a string of that size,
 * and turns Win32 error codes into readable messages. lastErrorText reads the thread's last error,
 * so it has to run before another API call overwrites it.
 */
#include "platform/windows/wide.h"

#include "base/text.h"

namespace vidlark::platform::win {

std::wstring widen(std::string_view s) {
  // The API treats a zero length as an error, so empty text returns early.
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string errorText(DWORD code) {
  wchar_t* buf = nullptr;
  // The system allocates the buffer, hence the cast pointer-to-pointer and the LocalFree.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) text = narrow(std::wstring_view(buf, n));
  if (buf) LocalFree(buf);
  // For code 5, "Access is denied.\r\n" becomes "Access is denied (error 5)".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) return strf("error %lu", static_cast<unsigned long>(code));
  return strf("%s (error %lu)", text.c_str(), static_cast<unsigned long>(code));
}

std::string lastErrorText() { return errorText(GetLastError()); }

}  // namespace vidlark::platform::win
