/*
 * Fills a buffer from the kernel's getrandom, looping because a call may deliver fewer bytes than
 * asked or be interrupted by a signal.
 */
#include <cerrno>
#include <cstring>
#include <sys/random.h>

#include "base/text.h"
#include "platform/random.h"

namespace vidlark::platform {

Status secureRandom(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(strf("getrandom: %s", std::strerror(errno)));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace vidlark::platform
