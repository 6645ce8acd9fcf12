// Video search through yt-dlp: one short query, in the child-process
// registry while it runs, with a time limit, stopped on request.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "source/search_result.h"
#include "term/stop_signal.h"

namespace vidlark::source {

/// The most hits a search keeps: as many as the channel guide shows.
inline constexpr std::size_t kMaxSearchHits = 10;

/// Runs yt-dlp ("ytsearch10:" + query) and returns its first hits in rank
/// order, at most kMaxSearchHits, possibly none. When yt-dlp cannot start or
/// exits with a failure status the error text is "search failed: " + its
/// trimmed standard error (may be empty). After queryTimeLimit() yt-dlp is
/// killed and the error says the search gave no answer in that time; a raised
/// stop kills it too (error "search stopped").
Result<std::vector<SearchResult>> searchYouTube(std::string_view query, const term::StopToken& stop = {});

/// Turns yt-dlp's "id TAB title TAB duration TAB uploader" output into hits,
/// fed one line at a time (without its LF), as if the whole output had been
/// trimmed of surrounding white space first. Lines with fewer than four fields
/// are skipped; the fourth field keeps any further TABs (and a trailing CR). A
/// duration that is not a number gives 0. Keeps at most kMaxSearchHits hits and
/// a bounded amount besides, however many lines come.
class SearchParser {
 public:
  void line(std::string_view l);
  /// The hits; call once, after the last line.
  std::vector<SearchResult> finish();

 private:
  void take(std::string_view l);
  bool started_ = false;
  std::optional<std::string> last_;      ///< the last line with more than white space
  std::vector<std::string> blankAfter_;  ///< white-space lines after it that would make records
  std::vector<SearchResult> hits_;
};

/// The hits in a whole output, as SearchParser gives them.
std::vector<SearchResult> parseSearchOutput(std::string_view output);

}  // namespace vidlark::source
