#include "platform/file.h"

#include "base/text.h"
#include "platform/windows/wide.h"

namespace vidlark::platform {
namespace {

// Several door processes append to one log, so reading, writing and deleting
// stay shared. The handle is never inheritable.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A symbolic link or junction at path is opened as itself (not followed) and
// then refused, like O_NOFOLLOW.
Result<Handle> openForWriting(const std::string& path, DWORD access, bool truncate) {
  HANDLE h = CreateFileW(win::widen(path).c_str(), access | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(strf("open %s: %s", path.c_str(), win::lastErrorText().c_str()));
  Handle owned(win::asNative(h));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    return fail(strf("open %s: %s", path.c_str(), win::lastErrorText().c_str()));
  }
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    return fail(strf("open %s: not a plain file", path.c_str()));
  }
  if (truncate && !SetEndOfFile(h)) {
    return fail(strf("truncate %s: %s", path.c_str(), win::lastErrorText().c_str()));
  }
  return owned;
}

}  // namespace

// FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end of
// the file, even with other processes appending at the same time.
Result<Handle> openAppend(const std::string& path) {
  return openForWriting(path, FILE_APPEND_DATA | SYNCHRONIZE, false);
}

Result<Handle> openTruncate(const std::string& path) { return openForWriting(path, GENERIC_WRITE, true); }

Result<std::string> readFile(const std::string& path) {
  HANDLE h = CreateFileW(win::widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(strf("open %s: %s", path.c_str(), win::lastErrorText().c_str()));
  Handle owned(win::asNative(h));
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return out;
      return fail(strf("read %s: %s", path.c_str(), win::lastErrorText().c_str()));
    }
    if (n == 0) return out;
    out.append(buf, n);
  }
}

Status replaceFile(const std::string& from, const std::string& to) {
  std::wstring wfrom = win::widen(from), wto = win::widen(to);
  // A reader holding the old file (even with FILE_SHARE_DELETE) blocks the
  // replacement until it closes; the door's readers hold it for one read.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    DWORD e = GetLastError();
    if ((e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) || attempt >= 200) return fail(win::errorText(e));
    Sleep(10);
  }
}

NativeHandle standardHandle(int which) {
  DWORD id = which == 0 ? STD_INPUT_HANDLE : which == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  HANDLE h = GetStdHandle(id);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return kInvalidHandle;
  return win::asNative(h);
}

}  // namespace vidlark::platform
