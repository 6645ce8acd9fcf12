// One saved stream of the library.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vidlark::library {

struct StreamEntry {
  std::string Title;  ///< as stored; draw it through asciiOnly()
  std::string URL;    ///< handed to yt-dlp; 11 bytes not starting "http" is a bare video ID
  /// The entry's other keys in file order, each with its value as compact JSON text, written back
  /// unchanged by every save so that fields the door does not know survive its edits.
  std::vector<std::pair<std::string, std::string>> Extra{};

  friend bool operator==(const StreamEntry&, const StreamEntry&) = default;
};

}  // namespace vidlark::library
