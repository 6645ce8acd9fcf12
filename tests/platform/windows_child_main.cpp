// A small Windows child for the process tests; the first argument picks what
// it does:
//   args ...        prints its arguments (without the program) as split by
//                   CommandLineToArgvW and by the C runtime, each in hex
//   upper           copies standard input to standard output in upper case
//   stderr TEXT     writes TEXT to standard error, exits 0
//   exit N          exits with status N
//   sleep MS        sleeps, then exits 0
//   env NAME        prints the variable's value, or "<unset>"
//   signal HEX      sets the event that handle value names, if it is one here;
//                   prints "set" or "failed"
//   spawn-sleep MS  starts "sleep MS" as its own child, prints that child's id, then sleeps
//   tick MS         prints "tick" every MS milliseconds until it is ended
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

std::string utf8(const wchar_t* s) {
  int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

void put(HANDLE h, const std::string& s) {
  DWORD n = 0;
  WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
}
void out(const std::string& s) { put(GetStdHandle(STD_OUTPUT_HANDLE), s); }

std::string hexArgs(int argc, wchar_t** argv) {
  static const char digits[] = "0123456789abcdef";
  std::string line;
  for (int i = 2; i < argc; ++i) {
    line += '[';
    for (unsigned char c : utf8(argv[i])) {
      line += digits[c >> 4];
      line += digits[c & 15];
    }
    line += ']';
  }
  return line;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::wstring mode = argv[1];
  if (mode == L"args") {
    int n = 0;
    wchar_t** shell = CommandLineToArgvW(GetCommandLineW(), &n);
    out("shell " + hexArgs(n, shell) + "\n");
    out("crt " + hexArgs(argc, argv) + "\n");
    LocalFree(shell);
    return 0;
  }
  if (mode == L"upper") {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) {
      for (DWORD i = 0; i < n; ++i) {
        if (buf[i] >= 'a' && buf[i] <= 'z') buf[i] = static_cast<char>(buf[i] - 'a' + 'A');
      }
      out(std::string(buf, n));
    }
    return 0;
  }
  if (mode == L"stderr" && argc > 2) {
    put(GetStdHandle(STD_ERROR_HANDLE), utf8(argv[2]));
    return 0;
  }
  if (mode == L"exit" && argc > 2) return std::wcstol(argv[2], nullptr, 10);
  if (mode == L"sleep" && argc > 2) {
    Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    return 0;
  }
  if (mode == L"env" && argc > 2) {
    wchar_t buf[4096];
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(argv[2], buf, 4096);
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) out("<unset>");
    else out(utf8(std::wstring(buf, n).c_str()));
    return 0;
  }
  if (mode == L"signal" && argc > 2) {
    auto h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 16)));
    out(SetEvent(h) ? "set" : "failed");
    return 0;
  }
  if (mode == L"tick" && argc > 2) {
    for (;;) {
      out("tick\n");
      Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    }
  }
  if (mode == L"spawn-sleep" && argc > 2) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"child sleep " + std::wstring(argv[2]);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 3;
    out(std::to_string(pi.dwProcessId) + "\n");
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    return 0;
  }
  return 2;
}
