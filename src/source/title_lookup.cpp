/*
 * Asks yt-dlp for a video's title, its length or both without downloading it, and offers the title
 * lookup with a spinner on screen. runProbe builds the command line, collects a bounded amount of
 * output and turns timeouts, stops and failures into error texts; probeYouTube and probeVideo
 * parse what it returns. probeDuration runs a query of its own, as it needs just the first line.
 * The resolveTitle overloads wrap probeYouTube, one of them with a stop token so that the caller
 * can cancel.
 */
#include "source/title_lookup.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "platform/log.h"
#include "proc/tool_error.h"
#include "proc/tools.h"
#include "source/query.h"
#include "screen/spinner.h"
#include "term/layout.h"

namespace vidlark::source {

namespace {

// What a lookup keeps of yt-dlp's output: a title (and a length) is short.
constexpr std::size_t kProbeKeep = 16384;

// yt-dlp's standard output for the prints before url: its first lines, at
// most kProbeKeep bytes, each ended by an LF.
Result<std::string> runProbe(std::string_view url, std::vector<std::string> prints, const term::StopToken& stop,
                             const char* what) {
  const std::string& ytdlp = proc::ytdlpPath();
  vlog("probing: %s using %s", quote(url).c_str(), ytdlp.c_str());
  std::vector<std::string> argv{ytdlp, "--no-warnings", "--skip-download"};
  // Each print becomes its own option, and the output follows this order, which probeVideo relies
  // on to find the duration first.
  for (auto& p : prints) {
    argv.push_back("--print");
    argv.push_back(std::move(p));
  }
  argv.emplace_back(url);
  const auto limit = queryTimeLimit();
  std::string out;
  auto run = runQuery(argv, stop, limit, [&](std::string_view line) {
    // Lines past the bound are dropped instead of ending the run, so the exit status still decides
    // between success and failure.
    if (out.size() >= kProbeKeep) return;
    out.append(line.substr(0, kProbeKeep - out.size()));
    out += '\n';
  });
  if (run && run->end == QueryEnd::timedOut) {
    vlog("%s: no answer from yt-dlp within %d s; killed", what, static_cast<int>(limit.count()));
    return fail(strf("yt-dlp gave no answer within %d s", static_cast<int>(limit.count())));
  }
  if (run && run->end == QueryEnd::stopped) {
    vlog("%s: stopped; yt-dlp killed", what);
    return fail(strf("%s stopped", what));
  }
  if (!run || !run->status.success()) {
    std::string failure = run ? run->status.describe() : run.error().message;
    std::string_view err = run ? std::string_view(run->err) : std::string_view();
    vlog("yt-dlp probe failed: %s :: %s", quote(failure).c_str(), quote(err).c_str());
    return fail(proc::toolFailure(err, "", failure));
  }
  return out;
}

}  // namespace

Result<std::string> probeYouTube(std::string_view url, const term::StopToken& stop) {
  auto out = runProbe(url, {"%(title)s"}, stop, "title lookup");
  if (!out) return std::unexpected(out.error());
  std::string title(trimSpace(*out));
  vlog("title: %s", title.c_str());
  return title;
}


Result<VideoInfo> probeVideo(std::string_view url, const term::StopToken& stop) {
  auto out = runProbe(url, {"%(duration)s", "%(title)s"}, stop, "title lookup");
  if (!out) return std::unexpected(out.error());
  std::string_view text(*out);
  // With "212\nA title\n" the first LF parts 212 seconds from the title. Having the duration first
  // means a title with line breaks of its own stays in one piece.
  auto nl = text.find('\n');
  VideoInfo info;
  info.durationSeconds = parseDuration(text.substr(0, nl));
  // runProbe ends each kept line with an LF, so finding none means there was no output at all:
  // title empty, duration 0.
  info.title = nl == std::string_view::npos ? "" : std::string(trimSpace(text.substr(nl + 1)));
  vlog("title: %s (%d s)", info.title.c_str(), info.durationSeconds);
  return info;
}

Result<int> probeDuration(std::string_view url, const term::StopToken& stop) {
  std::string first;
  bool have = false;
  auto run = runQuery({proc::ytdlpPath(), "--no-warnings", "--skip-download", "--print", "%(duration)s", std::string(url)},
                      stop, queryTimeLimit(), [&](std::string_view line) {
                        // A flag, not an empty first, records that a line came, so a blank first
                        // line is not replaced by a later one.
                        if (!have) first = line;
                        have = true;
                      });
  if (!run) return fail(wrap("yt-dlp start", run.error()));
  // The token is tested besides the run's end, so a stop raised just as the program succeeded
  // still counts as stopped.
  if (run->end == QueryEnd::stopped || stop.raised()) return fail("yt-dlp duration: stopped");
  if (run->end == QueryEnd::timedOut) return fail("yt-dlp duration: no answer in time");
  if (!run->status.success()) {
    return fail(wrap("yt-dlp duration", proc::toolFailure(run->err, "", run->status.describe())));
  }
  return parseDuration(first);
}

Result<std::string> resolveTitle(Writer& w, std::string_view url) {
  screen::SpinnerTask spin(w, term::layout().statusRow, 20, "resolving...");
  auto title = probeYouTube(url);
  spin.stop();
  return title;
}

Result<std::string> resolveTitle(Writer& w, term::ConnInput& in, std::string_view url) {
  Result<std::string> title;
  const auto end = screen::spinWhile(w, in, term::layout().statusRow, 20, "resolving...",
                                     [&](const term::StopToken& stop) { title = probeYouTube(url, stop); });
  // How the wait ended outranks what title holds: a lookup killed through the token leaves its own
  // "stopped" error there, which these two returns replace.
  if (end == screen::SpinEnd::cancelled) return fail("title lookup cancelled");
  if (end == screen::SpinEnd::hungUp) return fail(Error::endOfInput());
  return title;
}

}  // namespace vidlark::source
