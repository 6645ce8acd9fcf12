// One saved stream of the library.
#pragma once

#include <string>

namespace vidlark::library {

struct StreamEntry {
  std::string Title;  ///< as stored; draw it through asciiOnly()
  std::string URL;    ///< handed to yt-dlp; 11 bytes not starting "http" is a bare video ID
};

}  // namespace vidlark::library
