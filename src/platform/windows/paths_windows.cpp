#include "platform/paths.h"

#include <vector>

#include "base/text.h"
#include "platform/windows/wide.h"

namespace vidlark::platform {

std::string tempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  std::string s = n > 0 && n <= MAX_PATH + 1 ? win::narrow(std::wstring_view(buf, n)) : std::string();
  while (s.size() > 3 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
  if (s.empty()) return "C:\\Windows\\Temp";
  return s;
}

Result<std::string> homeDir() {
  if (auto h = getEnv("USERPROFILE"); h && !h->empty()) return *h;
  auto drive = getEnv("HOMEDRIVE"), path = getEnv("HOMEPATH");
  if (drive && path && !drive->empty() && !path->empty()) return *drive + *path;
  return fail("%USERPROFILE% is not defined");
}

Result<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail("GetModuleFileName: " + win::lastErrorText());
    if (n < buf.size()) return win::narrow(std::wstring_view(buf.data(), n));
    if (buf.size() >= 32768) return fail("GetModuleFileName: path too long");
    buf.resize(buf.size() * 2);
  }
}

namespace {

bool isPlainFile(const std::string& p) {
  DWORD a = GetFileAttributesW(win::widen(p).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The extensions of PATHEXT that CreateProcess can start directly. ".bat" and
// ".cmd" would run through cmd.exe, which re-parses the whole command line
// with its own rules (& | ^ % and friends), so a caller's search phrase could
// become a command; they are never looked up.
std::vector<std::string> programExtensions() {
  auto pathext = getEnv("PATHEXT").value_or("");
  if (pathext.empty()) pathext = ".COM;.EXE";
  std::vector<std::string> out;
  for (auto e : split(pathext, ';')) {
    std::string ext = toLower(trimSpace(e));
    if (ext == ".exe" || ext == ".com") out.push_back(ext);
  }
  if (out.empty()) out = {".com", ".exe"};
  return out;
}

bool hasSeparator(std::string_view s) { return s.find_first_of("\\/:") != std::string_view::npos; }

std::optional<std::string> withExtension(const std::string& base, const std::vector<std::string>& exts) {
  auto dot = base.rfind('.');
  auto sep = base.find_last_of("\\/:");
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) {
    std::string ext = toLower(base.substr(dot));
    for (const auto& e : exts) {
      if (e == ext && isPlainFile(base)) return base;
    }
  }
  for (const auto& e : exts) {
    if (isPlainFile(base + e)) return base + e;
  }
  return std::nullopt;
}

}  // namespace

// Only the directories of PATH are searched: not the current directory, which
// the Windows shell would try first and which could hold anything.
std::optional<std::string> lookPath(std::string_view name) {
  if (name.empty()) return std::nullopt;
  auto exts = programExtensions();
  if (hasSeparator(name)) return withExtension(std::string(name), exts);
  auto path = getEnv("PATH").value_or("");
  for (auto dir : split(path, ';')) {
    std::string d(trimSpace(dir));
    if (d.size() >= 2 && d.front() == '"' && d.back() == '"') d = d.substr(1, d.size() - 2);
    if (d.empty()) continue;
    if (auto p = withExtension(joinPath(d, name), exts)) return p;
  }
  return std::nullopt;
}

std::optional<std::string> getEnv(const char* name) {
  std::wstring wname = win::widen(name);
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring buf(n, L'\0');
  DWORD m = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  if (m >= n) return std::nullopt;  // changed between the two calls
  buf.resize(m);
  return win::narrow(buf);
}

}  // namespace vidlark::platform
