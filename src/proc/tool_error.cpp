#include "proc/tool_error.h"

#include <array>
#include <cctype>

#include "base/text.h"

namespace vidlark::proc {

namespace {

std::string_view lastLine(std::string_view text, bool (*accept)(std::string_view)) {
  std::string_view found;
  while (!text.empty()) {
    const std::size_t nl = text.find_first_of("\r\n");
    const std::string_view line = trimSpace(text.substr(0, nl));
    if (!line.empty() && accept(line)) found = line;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return found;
}

bool isErrorLine(std::string_view l) { return l.starts_with("ERROR:"); }
bool anyLine(std::string_view) { return true; }

// Cuts line at the first of the markers (case as yt-dlp writes them).
void cutAt(std::string& line, std::string_view marker) {
  if (auto at = line.find(marker); at != std::string::npos) line.erase(at);
}

// What is left where the advice was cut off: "...; ", "... - ", "..., ".
std::string trimmed(std::string_view s) {
  for (s = trimSpace(s); !s.empty() && std::string_view(";,.-").find(s.back()) != std::string_view::npos;
       s = trimSpace(s))
    s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string ytdlpErrorLine(std::string_view ytdlpStderr) {
  std::string_view l = lastLine(ytdlpStderr, isErrorLine);
  if (l.empty()) return {};
  l = trimSpace(l.substr(6));
  // "[extractor] id: message"; the id is one word (yt-dlp writes "None" when it has none).
  if (l.starts_with('[')) {
    if (auto close = l.find("] "); close != std::string_view::npos) {
      l = l.substr(close + 2);
      if (auto colon = l.find(": "); colon != std::string_view::npos && l.substr(0, colon).find(' ') ==
                                                                             std::string_view::npos)
        l = l.substr(colon + 2);
    }
  }
  std::string line(l);
  // yt-dlp's advice comes in two wordings across releases.
  for (std::string_view marker : {"; please report this issue", ". please report this issue", " please report this issue",
                                  "Confirm you are on the latest version", " (caused by "})
    cutAt(line, marker);
  return trimmed(line);
}

ErrorKind failureKind(std::string_view line) {
  static constexpr std::array<std::string_view, 5> kGone = {"Video unavailable", "Private video",
                                                            "This video does not exist", "Unsupported URL",
                                                            "This video is private"};
  for (auto phrase : kGone)
    if (line.find(phrase) != std::string_view::npos) return ErrorKind::permanent;
  // "HTTP Error 404: Not Found" (yt-dlp), "Server returned 404 Not Found" (ffmpeg).
  for (std::string_view tag : {"HTTP Error ", "Server returned "}) {
    for (std::size_t at = line.find(tag); at != std::string_view::npos; at = line.find(tag, at + 1)) {
      const std::string_view code = line.substr(at + tag.size(), 4);
      if (code.size() < 3 || code[0] != '4' || !std::isdigit(static_cast<unsigned char>(code[1])) ||
          !std::isdigit(static_cast<unsigned char>(code[2])) ||
          (code.size() == 4 && std::isdigit(static_cast<unsigned char>(code[3]))))
        continue;
      // A timeout or a rate limit passes: the same request may work later.
      // So may YouTube's 403, which it gives some requests of a video that
      // plays (a token it asks some clients for).
      if (code.starts_with("403") || code.starts_with("408") || code.starts_with("429")) continue;
      return ErrorKind::permanent;
    }
  }
  return ErrorKind::other;
}

Error toolFailure(std::string_view ytdlpStderr, std::string_view ffmpegStderr, std::string_view fallback) {
  std::string line = ytdlpErrorLine(ytdlpStderr);
  if (line.empty()) line = std::string(lastLine(ffmpegStderr, anyLine));
  if (line.empty()) line = std::string(lastLine(ytdlpStderr, anyLine));
  if (line.empty()) line = std::string(fallback);
  Error e{std::move(line)};
  e.kind = failureKind(e.message);
  return e;
}

}  // namespace vidlark::proc
