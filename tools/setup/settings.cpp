/*
 * Chooses the release API's base and strips trailing slashes, because latestReleaseURL appends
 * "/repos/" straight to it.
 */
#include "settings.h"

#include "url.h"

namespace vidlark::setup {

std::string effectiveAPIBase(const std::optional<std::string>& override) {
  std::string base = releaseAPIBase;
  if (override && isLoopbackBase(*override)) base = *override;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace vidlark::setup
