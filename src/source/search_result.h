// One hit of a video search, in search-rank order.
#pragma once

#include <cstdint>
#include <string>

namespace vidlark::source {

struct SearchResult {
  std::string id;              ///< the video ID as yt-dlp printed it
  std::string title;           ///< UTF-8, unfiltered: draw it through asciiOnly()
  std::int32_t duration = 0;   ///< whole seconds; 0 when unknown
  std::string uploader;
};

}  // namespace vidlark::source
