#include "platform/file.h"

#include <algorithm>
#include <cstdint>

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

Result<std::string> readFile(const std::string& path, std::size_t maxBytes) {
  HANDLE h = CreateFileW(win::widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // A directory fails to open here (access denied) rather than below.
    DWORD e = GetLastError();
    DWORD a = GetFileAttributesW(win::widen(path).c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
      return fail(strf("read %s: not a regular file (a directory)", path.c_str()));
    return fail(strf("open %s: %s", path.c_str(), win::errorText(e).c_str()));
  }
  Handle owned(win::asNative(h));
  // Devices (NUL, CON, COM1) and pipes open like files; only FILE_TYPE_DISK
  // is a file on a disk.
  if (DWORD type = GetFileType(h); type != FILE_TYPE_DISK) {
    const char* kind = type == FILE_TYPE_CHAR   ? "a character device"
                       : type == FILE_TYPE_PIPE ? "a pipe"
                                                : "some other kind";
    return fail(strf("read %s: not a regular file (%s)", path.c_str(), kind));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    return fail(strf("stat %s: %s", path.c_str(), win::lastErrorText().c_str()));
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return fail(strf("read %s: not a regular file (a directory)", path.c_str()));
  }
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > maxBytes) {
    return fail(strf("read %s: %llu bytes, more than the limit of %zu", path.c_str(),
                     static_cast<unsigned long long>(size), maxBytes));
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  char buf[65536];
  for (;;) {
    // One byte past the limit is enough to see that the file grew beyond it.
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof buf, maxBytes + 1 - out.size()));
    DWORD n = 0;
    if (!ReadFile(h, buf, want, &n, nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return out;
      return fail(strf("read %s: %s", path.c_str(), win::lastErrorText().c_str()));
    }
    if (n == 0) return out;
    out.append(buf, n);
    if (out.size() > maxBytes) return fail(strf("read %s: grew past the limit of %zu bytes", path.c_str(), maxBytes));
  }
}

// Attributes only: device names such as NUL may pass, so readFile checks the
// opened handle's type as well.
bool isRegularFile(const std::string& path) {
  DWORD a = GetFileAttributesW(win::widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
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
