/*
 * Closes, creates, reads and writes descriptors. readHandle returns after one successful read,
 * however short, while writeHandle loops until all data is out; both retry a call that a signal
 * interrupted.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/text.h"
#include "platform/handle.h"

namespace vidlark::platform {

void Handle::close() {
  if (h_ != kInvalidHandle) {
    ::close(static_cast<int>(h_));
    // Cleared so that a second close, or the destructor, cannot close a new file that got the same
    // number.
    h_ = kInvalidHandle;
  }
}

Result<PipePair> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  return PipePair{Handle(fds[0]), Handle(fds[1])};
}

Result<std::size_t> readHandle(NativeHandle h, std::span<std::uint8_t> buf) {
  // A zero-length read also returns 0 and would be taken for end of input below.
  if (buf.empty()) return 0;
  for (;;) {
    ssize_t n = ::read(static_cast<int>(h), buf.data(), buf.size());
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return fail(Error::endOfInput());
    if (errno == EINTR) continue;
    return fail(strf("read: %s", std::strerror(errno)));
  }
}

Result<std::size_t> writeHandle(NativeHandle h, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // If 4 of 10 bytes went out, the next call sends the 6 from offset 4.
    ssize_t n = ::write(static_cast<int>(h), data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so EIO stands in for it.
    int e = n < 0 ? errno : EIO;
    return fail(strf("write: %s", std::strerror(e)));
  }
  return done;
}

}  // namespace vidlark::platform
