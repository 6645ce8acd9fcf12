/*
 * Opens, reads, checks and renames files with POSIX calls. Both write-only opens share openWith
 * and differ in one flag. readFile opens first and then checks kind and size on the descriptor, so
 * the checks and the reads concern the same file even if the path is renamed meanwhile; the limit
 * is checked again as bytes arrive, since the file may still grow.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "platform/file.h"

namespace vidlark::platform {
namespace {
// O_NOFOLLOW refuses a link as the last element of path; links in the directories before it are
// still followed. The umask can take bits away from 0644.
Result<Handle> openWith(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(strf("open %s: %s", path.c_str(), std::strerror(errno)));
  return Handle(fd);
}

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "some other kind";
}
}  // namespace

// With O_APPEND the system moves to the current end for each write, so processes sharing a file do
// not write over one another's lines.
Result<Handle> openAppend(const std::string& path) { return openWith(path, O_APPEND); }
Result<Handle> openTruncate(const std::string& path) { return openWith(path, O_TRUNC); }

Result<std::string> readFile(const std::string& path, std::size_t maxBytes) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer; O_NOCTTY keeps a
  // terminal named by mistake from becoming the controlling one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(strf("open %s: %s", path.c_str(), std::strerror(errno)));
  // From here on h closes the descriptor on every return.
  Handle h(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(strf("stat %s: %s", path.c_str(), std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return fail(strf("read %s: not a regular file (%s)", path.c_str(), kindOf(st.st_mode)));
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    return fail(strf("read %s: %lld bytes, more than the limit of %zu", path.c_str(),
                     static_cast<long long>(st.st_size), maxBytes));
  }
  // Non-blocking mode was needed for the open alone, so it is cleared before reading.
  if (int fl = ::fcntl(fd, F_GETFL); fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  std::string out;
  // The size saves reallocations but does not end the loop; end of file does.
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    // One byte past the limit is enough to see that the file grew beyond it.
    std::size_t want = std::min(sizeof buf, maxBytes + 1 - out.size());
    ssize_t n = ::read(fd, buf, want);
    // With a limit of 10 and 10 bytes already held, want is 1: reading nothing means the file
    // ended exactly at the limit, reading a byte means it went past.
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      if (out.size() > maxBytes) {
        return fail(strf("read %s: grew past the limit of %zu bytes", path.c_str(), maxBytes));
      }
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      // An interrupted read falls through to another round instead.
      return fail(strf("read %s: %s", path.c_str(), std::strerror(errno)));
    }
  }
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Status replaceFile(const std::string& from, const std::string& to) {
  // rename works within one file system; across two it fails, so from should be made beside to.
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(std::strerror(errno));
  return {};
}

// On POSIX the stream numbers are the descriptors themselves.
NativeHandle standardHandle(int which) { return which; }

}  // namespace vidlark::platform
