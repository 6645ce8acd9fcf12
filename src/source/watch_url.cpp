/*
 * Builds watch-page URLs from video IDs, telling a bare ID from other text by length and prefix
 * alone.
 */
#include "source/watch_url.h"

#include "base/text.h"

namespace vidlark::source {

std::string watchURL(std::string_view id) {
  std::string url(watchURLPrefix);
  url += id;
  return url;
}

std::string expandVideoID(std::string_view text) {
  if (text.size() == 11 && !startsWith(text, "http")) return watchURL(text);
  return std::string(text);
}

}  // namespace vidlark::source
