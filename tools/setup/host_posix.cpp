/*
 * Answers the two host questions with uname, mkdir and stat, handing mkdir and stat failures back
 * as text.
 */
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/utsname.h>

#include "base/text.h"
#include "host.h"

namespace vidlark::setup {

std::string machineName() {
  struct utsname u{};
  if (::uname(&u) != 0 || u.machine[0] == '\0') return "unknown";
  return u.machine;
}

Status makeDirs(const std::string& dir) {
  // Tries each prefix in turn: /opt/a/b gives /opt, /opt/a and /opt/a/b; starting at 1 skips the
  // leading slash.
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0755) == 0 || errno == EEXIST) continue;
    return fail(strf("mkdir %s: %s", part.c_str(), std::strerror(errno)));
  }
  // EEXIST also covers a plain file, so the full path is checked here.
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return fail(strf("mkdir %s: %s", dir.c_str(), std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return fail(strf("mkdir %s: %s", dir.c_str(), std::strerror(ENOTDIR)));
  return {};
}

}  // namespace vidlark::setup
