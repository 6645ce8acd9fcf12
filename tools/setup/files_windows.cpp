/*
 * Gives the installer its Win32 file, directory, process and console operations, reporting
 * failures as Status or Result values with the system's message text. Paths arrive as narrow
 * strings and are widened for the W functions. createFile hands out an OutFile that carries its
 * HANDLE as an integer; callers write through it, close it, and can then move the finished file
 * into place with replaceFile. runForOutput stands apart: it starts a child process and collects
 * its standard output through a pipe.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "files.h"
#include "win_text.h"

namespace vidlark::setup {
namespace {

std::string lastError() { return win::systemMessage(GetLastError()); }

HANDLE native(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

UINT originalOutputCP = 0;

void restoreOutputCP() {
  if (originalOutputCP != 0) SetConsoleOutputCP(originalOutputCP);
}

}  // namespace

Status OutFile::write(std::string_view data) {
  if (h_ == -1) return fail(strf("write %s: file already closed", path_.c_str()));
  while (!data.empty()) {
    // WriteFile counts in a DWORD, so larger data goes out in pieces: 2.5 MiB takes calls of 1, 1
    // and 0.5 MiB when each is written in full.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 20));
    DWORD done = 0;
    if (!WriteFile(native(h_), data.data(), chunk, &done, nullptr)) return fail(strf("write %s: %s", path_.c_str(), lastError().c_str()));
    data.remove_prefix(done);
  }
  return {};
}

void OutFile::close() {
  if (h_ != -1) CloseHandle(native(h_));
  // -1 makes a second close do nothing and a later write fail.
  h_ = -1;
}

Result<OutFile> createFile(const std::string& path, unsigned) {
  // Other processes may read the file while it is open, but not write, delete or rename it; an
  // existing file is emptied.
  HANDLE h = CreateFileW(win::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(strf("open %s: %s", path.c_str(), lastError().c_str()));
  return OutFile(reinterpret_cast<std::intptr_t>(h), path);
}

Status replaceFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(win::widen(from).c_str(), win::widen(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(strf("rename %s %s: %s", from.c_str(), to.c_str(), lastError().c_str()));
  }
  return {};
}

Status removeFile(const std::string& path) {
  if (!DeleteFileW(win::widen(path).c_str())) return fail(strf("remove %s: %s", path.c_str(), lastError().c_str()));
  return {};
}

bool fileExists(const std::string& path) {
  return GetFileAttributesW(win::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Status makeExecutable(const std::string&) { return {}; }

Status changeDir(const std::string& dir) {
  if (!SetCurrentDirectoryW(win::widen(dir).c_str())) return fail(lastError());
  return {};
}

Result<std::string> selfPath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail("GetModuleFileName: " + lastError());
    // A full buffer means the path was cut (Windows 7 reports no error then).
    if (n < buf.size()) return win::narrow(std::wstring_view(buf.data(), n));
    // From 260 characters the buffer doubles to 33280 on the eighth try; a path that fills even
    // that ends the loop.
    if (buf.size() >= 32768) return fail("GetModuleFileName: path too long");
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> runForOutput(const std::string& program, const std::vector<std::string>& args) {
  // Each argument quoted the way CommandLineToArgvW splits it back.
  auto quoteArg = [](const std::string& a) {
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) return a;
    std::string out = "\"";
    std::size_t slashes = 0;
    for (char c : a) {
      if (c == '\\') {
        ++slashes;
        continue;
      }
      // Backslashes act as escapes only before a quote, so they are held back until the next
      // character is known: one backslash and a quote become three backslashes and the quote,
      // while C:\a b keeps its single one.
      out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
      slashes = 0;
      out += c;
    }
    out.append(slashes * 2, '\\');
    return out + "\"";
  };
  std::string cmdline = quoteArg(program);
  for (const auto& a : args) cmdline += " " + quoteArg(a);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return fail("CreatePipe: " + lastError());
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = outWrite;
  si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  std::wstring wcmd = win::widen(cmdline);
  BOOL ok = CreateProcessW(win::widen(program).c_str(), wcmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                           nullptr, nullptr, &si, &pi);
  // Saved now because the CloseHandle calls below may change the last error.
  DWORD startError = GetLastError();
  // With this copy left open, the reads below would never see the end of the pipe after the child
  // exits.
  CloseHandle(outWrite);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!ok) {
    CloseHandle(outRead);
    return fail(win::systemMessage(startError));
  }
  CloseHandle(pi.hThread);
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(outRead, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(outRead);
  // Waiting comes after reading, because a child with more output than the pipe holds blocks until
  // someone drains it.
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  if (code != 0) return fail(strf("exit status %lu", code));
  return out;
}

void prepareConsole() {
  // In text mode each \n written to stdout would go out as \r\n.
  _setmode(_fileno(stdout), _O_BINARY);
  if (GetConsoleWindow() != nullptr) {
    originalOutputCP = GetConsoleOutputCP();
    if (SetConsoleOutputCP(CP_UTF8)) std::atexit(restoreOutputCP);
  }
}

}  // namespace vidlark::setup
