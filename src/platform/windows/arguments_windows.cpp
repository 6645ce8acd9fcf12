#include "platform/arguments.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/windows/wide.h"

namespace vidlark::platform {
namespace {

std::vector<std::string> split(const wchar_t* line) {
  int n = 0;
  wchar_t** args = CommandLineToArgvW(line, &n);
  if (!args) return {};
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(win::narrow(args[i]));
  LocalFree(args);
  return out;
}

// Text in the ANSI code page, as the C runtime's argv holds it.
std::string fromAnsi(const char* s) {
  int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
  if (n <= 1) return {};
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
  w.resize(static_cast<std::size_t>(n - 1));
  return win::narrow(w);
}

}  // namespace

std::vector<std::string> splitWindowsCommandLine(std::string_view line) {
  // CommandLineToArgvW gives the program's own path for an empty line.
  if (line.empty()) return {};
  return split(win::widen(line).c_str());
}

std::vector<std::string> programArguments(int argc, char** argv) {
  std::vector<std::string> all = split(GetCommandLineW());
  if (!all.empty()) return std::vector<std::string>(all.begin() + 1, all.end());
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.push_back(fromAnsi(argv[i]));
  return out;
}

}  // namespace vidlark::platform
