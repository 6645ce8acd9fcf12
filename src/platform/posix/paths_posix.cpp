/*
 * Finds the user's home directory, the running executable and programs on the search path. Each
 * lookup stands alone and reports absence through its return value: an error for the first two,
 * nullopt for a program that isn't found.
 */
#include <cerrno>
#include <climits>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"
#include "platform/paths.h"

namespace vidlark::platform {

Result<std::string> homeDir() {
  if (auto h = getEnv("HOME"); h && !h->empty()) return *h;
  // Also reached when HOME is set but empty. The string copies pw_dir, since a later getpwuid may
  // overwrite its static storage.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
  return fail("$HOME is not defined");
}

Result<std::string> executablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return fail(strf("readlink /proc/self/exe: %s", std::strerror(errno)));
  return std::string(buf, static_cast<size_t>(n));
}

std::optional<std::string> lookPath(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string p(name);
    struct stat st{};
    // Directories usually pass X_OK too, so the S_ISREG test is what keeps them out.
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0) return p;
    return std::nullopt;
  }
  auto path = getEnv("PATH").value_or("");
  for (auto dir : split(path, ':')) {
    std::string d = dir.empty() ? std::string(".") : std::string(dir);
    std::string p = joinPath(d, name);
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

}  // namespace vidlark::platform
