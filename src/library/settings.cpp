/*
 * Works out the library's path and the level needed to edit it from environment variables, with a
 * default for each when its variable is unset, empty or, for the level, not an int.
 */
#include "library/settings.h"

#include <limits>

#include "base/text.h"
#include "platform/paths.h"

namespace vidlark::library {

std::string libraryPath() {
  if (auto p = platform::getEnv("VIDLARK_LIBRARY_PATH"); p && !p->empty()) return *p;
  auto exe = platform::executablePath();
  if (!exe) return "streams.json";
  return platform::joinPath(platform::dirName(*exe), "streams.json");
}

int libraryEditSecLevel() {
  auto v = platform::getEnv("VIDLARK_LIBRARY_EDIT_SECLEVEL");
  if (!v || v->empty()) return 90;
  auto n = parseInt(*v);
  // The range is tested before the cast to int, so 3000000000 gives 90 and not a wrapped value.
  if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) return 90;
  return static_cast<int>(*n);
}

}  // namespace vidlark::library
