// Video search through yt-dlp: one short query, waited for without a time
// limit and not entered in the child-process registry.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "source/search_result.h"

namespace vidlark::source {

/// Runs yt-dlp ("ytsearch10:" + query) and returns its hits in rank order,
/// possibly none. When yt-dlp cannot start or exits with a failure status the
/// error text is "search failed: " + its trimmed standard error (may be empty).
Result<std::vector<SearchResult>> searchYouTube(std::string_view query);

/// The hits in yt-dlp's "id TAB title TAB duration TAB uploader" output. Lines
/// with fewer than four fields are skipped; the fourth field keeps any further
/// TABs (and a trailing CR). A duration that is not a number gives 0.
std::vector<SearchResult> parseSearchOutput(std::string_view output);

}  // namespace vidlark::source
