// A second process for the lock tests: lock_holder <path> <wait-ms> takes
// the lock, writing "locked\n" (or "busy\n", or "error <message>\n") to its
// standard output, and holds it until its standard input ends.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/handle.h"

namespace {

void say(const std::string& line) {
  (void)vidlark::platform::writeHandle(vidlark::platform::standardHandle(1),
                                       {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vidlark::platform;
  if (argc != 3) {
    say("error usage: lock_holder <path> <wait-ms>\n");
    return 2;
  }
  auto lock = ExclusiveFileLock::acquire(argv[1], std::chrono::milliseconds(std::atoll(argv[2])));
  if (!lock) {
    say(lock.error().busy ? "busy\n" : "error " + lock.error().message + "\n");
    return 1;
  }
  say("locked\n");
  std::uint8_t buf[64];
  while (readHandle(standardHandle(0), buf)) {
  }
  return 0;
}
