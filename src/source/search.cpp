/*
 * Runs a yt-dlp search and turns its tab-separated output into hits while it arrives.
 * searchYouTube hands each line to a SearchParser, whose line() holds back the newest line with
 * text until finish() or a later line releases it; parseSearchOutput drives the same parser from a
 * complete string. Holding one line back lets the parser trim the end of the output without
 * knowing in advance which line is the last.
 */
#include "source/search.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "platform/log.h"
#include "platform/process.h"
#include "proc/tool_error.h"
#include "proc/tools.h"
#include "source/query.h"
#include "source/title_lookup.h"

namespace vidlark::source {
namespace {

bool allSpace(std::string_view l) { return trimSpace(l).empty(); }

// Relies on trimSpace returning a view into s: the pointer difference is then the number of
// leading blanks.
std::string_view trimLeft(std::string_view s) {
  std::string_view t = trimSpace(s);
  return t.empty() ? t : s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

std::string_view trimRight(std::string_view s) {
  std::string_view t = trimSpace(s);
  return t.empty() ? t : s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

}  // namespace

// For example "212.7" gives 212, while "NA", "-5", "12." and ".5" all give 0.
int parseDuration(std::string_view text) {
  constexpr long long kLimit = 30LL * 24 * 3600;
  text = trimSpace(text);
  auto dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  auto digits = [](std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // At most nine digits keeps the sum below from overflowing; the 30-day limit (2,592,000 s) is
  // applied afterwards.
  if (whole.empty() || whole.size() > 9 || !digits(whole) || !digits(frac) ||
      (dot != std::string_view::npos && frac.empty()))
    return 0;
  long long n = 0;
  for (char c : whole) n = n * 10 + (c - '0');
  return n > kLimit ? 0 : static_cast<int>(n);
}

void SearchParser::take(std::string_view line) {
  if (line.empty() || hits_.size() >= kMaxSearchHits) return;
  std::string_view f[4];
  int n = 0;
  while (n < 3) {
    auto tab = line.find('\t');
    if (tab == std::string_view::npos) break;
    f[n++] = line.substr(0, tab);
    line.remove_prefix(tab + 1);
  }
  if (n < 3) return;
  f[3] = line;
  hits_.push_back(SearchResult{std::string(f[0]), std::string(f[1]), parseDuration(f[2]), std::string(f[3])});
}

void SearchParser::line(std::string_view l) {
  // Once the hits are full no later line can change the result, so nothing more is held either.
  if (hits_.size() >= kMaxSearchHits) return;
  if (!started_) {
    // White space before the first text is trimmed away, line breaks included.
    l = trimLeft(l);
    if (l.empty()) return;
    started_ = true;
  }
  if (allSpace(l)) {
    // Only trailing white space is trimmed: such a line counts once text
    // follows it. Three TABs make a record of empty fields; others never do.
    if (std::count(l.begin(), l.end(), '\t') >= 3 && hits_.size() + blankAfter_.size() < kMaxSearchHits)
      blankAfter_.emplace_back(l);
    return;
  }
  // Text has arrived, so the held line and the blank records after it are not the end of the
  // output. They are taken in input order before the new line is held.
  if (last_) take(*last_);
  for (const auto& b : blankAfter_) take(b);
  blankAfter_.clear();
  last_ = std::string(l);
}

std::vector<SearchResult> SearchParser::finish() {
  // Only now is this line known to be the last, so its trailing white space goes, and the blank
  // records after it are dropped.
  if (last_) take(trimRight(*last_));
  last_.reset();
  blankAfter_.clear();
  return std::move(hits_);
}

std::vector<SearchResult> parseSearchOutput(std::string_view output) {
  SearchParser parser;
  for (std::string_view line : split(output, '\n')) parser.line(line);
  return parser.finish();
}

Result<std::vector<SearchResult>> searchYouTube(std::string_view query, const term::StopToken& stop) {
  vlog("search: %s", quote(query).c_str());
  std::string target = "ytsearch10:";
  target += query;
  const auto limit = queryTimeLimit();
  SearchParser parser;
  auto run = runQuery({proc::ytdlpPath(), "--no-warnings", "--flat-playlist", "--print",
                       "%(id)s\t%(title)s\t%(duration)s\t%(uploader)s", target},
                      stop, limit, [&](std::string_view line) { parser.line(line); });
  // Timeout and stop are told apart before the status is looked at, since a killed program would
  // otherwise be reported as an ordinary yt-dlp failure.
  if (run && run->end == QueryEnd::timedOut) {
    vlog("search: no answer from yt-dlp within %d s; killed", static_cast<int>(limit.count()));
    return fail(strf("search failed: yt-dlp gave no answer within %d s", static_cast<int>(limit.count())));
  }
  if (run && run->end == QueryEnd::stopped) {
    vlog("search: stopped; yt-dlp killed");
    return fail("search stopped");
  }
  if (!run || !run->status.success()) {
    // run holds no value when the program could not start; standard error then counts as empty and
    // the start error stands in for the exit status.
    std::string err(trimSpace(run ? std::string_view(run->err) : std::string_view()));
    vlog("search failed: %s :: %s", run ? run->status.describe().c_str() : run.error().message.c_str(),
         quote(err).c_str());
    return fail(wrap("search failed", proc::toolFailure(err, "", run ? run->status.describe() : run.error().message)));
  }
  auto hits = parser.finish();
  vlog("search returned %d results", static_cast<int>(hits.size()));
  return hits;
}

}  // namespace vidlark::source
