#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/text.h"
#include "platform/file.h"

namespace vidlark::platform {
namespace {
Result<Handle> openWith(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(strf("open %s: %s", path.c_str(), std::strerror(errno)));
  return Handle(fd);
}
}  // namespace

Result<Handle> openAppend(const std::string& path) { return openWith(path, O_APPEND); }
Result<Handle> openTruncate(const std::string& path) { return openWith(path, O_TRUNC); }

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(strf("open %s: %s", path.c_str(), std::strerror(errno)));
  Handle h(fd);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      return fail(strf("read %s: %s", path.c_str(), std::strerror(errno)));
    }
  }
}

Status replaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(std::strerror(errno));
  return {};
}

NativeHandle standardHandle(int which) { return which; }

}  // namespace vidlark::platform
