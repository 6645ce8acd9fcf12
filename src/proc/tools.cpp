/*
 * Keeps the command names of the two external tools in function-local strings, works out which
 * path each should have, and asks the tools about themselves. A start-up caller builds a candidate
 * list, passes it through findTool and stores the results with setToolPaths. The probes and the
 * seek options read those strings at call time, so a probe run before the paths are set uses the
 * bare names. Nothing here locks the strings.
 */
#include "proc/tools.h"

#include <mutex>

#include "base/text.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "proc/query.h"

namespace vidlark::proc {
namespace {
// Built on first use, so it holds a value however early it is asked for. setToolPaths assigns into
// the same object, so references handed out earlier show the new path.
std::string& ytdlp() {
  static std::string s = "yt-dlp";
  return s;
}
std::string& ffmpeg() {
  static std::string s = "ffmpeg";
  return s;
}
}  // namespace

const std::string& ytdlpPath() { return ytdlp(); }
const std::string& ffmpegPath() { return ffmpeg(); }

void setToolPaths(std::string y, std::string f) {
  ytdlp() = std::move(y);
  ffmpeg() = std::move(f);
}

std::string findTool(std::string_view name, const std::vector<std::string>& candidates) {
  for (const auto& c : candidates)
    if (!c.empty() && platform::fileStatusOk(c)) return c;
  if (auto p = platform::lookPath(name)) return *p;
  return std::string(name);
}

std::vector<std::string> ytdlpCandidates() {
  std::string local = platform::joinPath(".local", platform::joinPath("bin", "yt-dlp"));
  if (auto home = platform::homeDir()) local = platform::joinPath(*home, local);
  return {local, "/usr/local/bin/yt-dlp", "/usr/bin/yt-dlp"};
}

std::vector<std::string> ffmpegCandidates() { return {"/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg"}; }

std::string ytdlpVersion() {
  std::string version;
  const auto limit = queryTimeLimit();
  // The callback keeps assigning while version is empty, so blank leading lines are skipped and
  // the first line with text wins.
  auto r = runQuery({ytdlpPath(), "--version"}, limit, [&](std::string_view line) {
    if (version.empty()) version = trimSpace(line);
  });
  if (r && r->end == QueryEnd::timedOut) vlog("yt-dlp --version: no answer within %d s; killed", int(limit.count()));
  if (!r || !r->status.success() || version.empty()) return "unknown";
  return version;
}

// A failed or timed-out probe is also remembered as false for the rest of the process, since
// call_once does not run the lambda again.
bool ffmpegHasJXL() {
  static std::once_flag once;
  static bool has = false;
  std::call_once(once, [] {
    bool listed = false;
    const auto limit = queryTimeLimit();
    auto r = runQuery({ffmpegPath(), "-hide_banner", "-encoders"}, limit,
                      [&](std::string_view line) { listed = listed || contains(line, "libjxl"); });
    if (!r) {
      vlog("ffmpegHasJXL: probe failed: %s (assuming no JXL support)", r.error().message.c_str());
      return;
    }
    if (r->end == QueryEnd::timedOut) {
      vlog("ffmpegHasJXL: no answer within %d s; killed (assuming no JXL support)", int(limit.count()));
      return;
    }
    if (!r->status.success()) {
      vlog("ffmpegHasJXL: probe failed: %s (assuming no JXL support)", r->status.describe().c_str());
      return;
    }
    // Copied only after a successful exit, so a match in the output of a failed or killed run does
    // not count.
    has = listed;
  });
  return has;
}

std::vector<std::string> ytdlpStartAtArgs(double seconds) {
  // Written as a negated comparison so that NaN also yields no options.
  if (!(seconds >= 0.5)) return {};
  // The yt-dlp of Debian 12 turns an open end ("inf") into an ffmpeg "-t inf"
  // that ffmpeg refuses; a day is past the end of any video worth seeking in.
  constexpr double kEnd = 86400;
  // Keeps the start below the end of the section: 100000 becomes "*86399.0-86400", while 90.5
  // gives "*90.5-86400".
  if (seconds > kEnd - 1) seconds = kEnd - 1;
  return {"--ffmpeg-location", ffmpegPath(), "--download-sections", strf("*%.1f-%.0f", seconds, kEnd)};
}

}  // namespace vidlark::proc
