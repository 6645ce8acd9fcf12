/*
 * A search runs yt-dlp to completion, then parses its standard output into results, one line per
 * hit. The print template and the parser must agree on four TAB-separated fields in the same
 * order. Malformed lines and durations do not fail the search; only the process run does.
 */
#include "source/search.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "platform/log.h"
#include "platform/process.h"
#include "proc/tools.h"

namespace vidlark::source {
namespace {

// Whole seconds, truncated toward zero; 0 for text that is not a decimal
// number, and for infinities and NaN. Values beyond 32 bits are clamped.
std::int32_t parseDuration(std::string_view s) {
  // from_chars takes a minus but no leading plus, so the plus is removed by hand; "+-5" is refused
  // because the rest would parse as -5.
  bool plus = startsWith(s, "+");
  if (plus) s.remove_prefix(1);
  if (plus && startsWith(s, "-")) return 0;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return 0;
  v = std::trunc(v);
  // Clamping comes before the cast, as converting an out-of-range double to an integer is
  // undefined.
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

}  // namespace

std::vector<SearchResult> parseSearchOutput(std::string_view output) {
  std::vector<SearchResult> hits;
  for (std::string_view line : split(trimSpace(output), '\n')) {
    if (line.empty()) continue;
    std::string_view f[4];
    int n = 0;
    while (n < 3) {
      auto tab = line.find('\t');
      if (tab == std::string_view::npos) break;
      f[n++] = line.substr(0, tab);
      line.remove_prefix(tab + 1);
    }
    if (n < 3) continue;
    f[3] = line;
    // The fields are copied into strings because the views point into the caller's output buffer.
    hits.push_back(SearchResult{std::string(f[0]), std::string(f[1]), parseDuration(f[2]), std::string(f[3])});
  }
  return hits;
}

Result<std::vector<SearchResult>> searchYouTube(std::string_view query) {
  vlog("search: %s", quote(query).c_str());
  // Query and prefix form one argument, so a query that starts with "-" is not taken for an
  // option.
  std::string target = "ytsearch10:";
  target += query;
  auto run = platform::runToEnd({proc::ytdlpPath(), "--no-warnings", "--flat-playlist", "--print",
                                 "%(id)s\t%(title)s\t%(duration)s\t%(uploader)s", target});
  if (!run || !run->status.success()) {
    std::string err(trimSpace(run ? std::string_view(run->err) : std::string_view()));
    vlog("search failed: %s :: %s", run ? run->status.describe().c_str() : run.error().message.c_str(),
         quote(err).c_str());
    return fail("search failed: " + err);
  }
  auto hits = parseSearchOutput(run->out);
  vlog("search returned %d results", static_cast<int>(hits.size()));
  return hits;
}

}  // namespace vidlark::source
