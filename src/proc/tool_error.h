// What a failed yt-dlp and ffmpeg run tells a caller: the one line of their
// standard error that names the fault, without yt-dlp's advice to report
// bugs or update, and whether trying again could help.
//
// Limits: the kind is read from yt-dlp's own wording (2023 releases) and
// HTTP status codes; a failure it does not recognise counts as transient, so
// an unknown fault is still retried.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vidlark::proc {

/// yt-dlp's last "ERROR:" line, without the "ERROR:" tag, the extractor and
/// video id in front ("[generic] None: "), the Python exception after
/// "(caused by", and the "please report this issue" and "yt-dlp -U" advice.
/// Empty when there is no such line. The text is as the tool wrote it: made
/// printable only where it is shown.
std::string ytdlpErrorLine(std::string_view ytdlpStderr);

/// Whether a failure line says the link can never play: an HTTP 4xx status
/// (but 403, 408 and 429, which may pass), "Video unavailable", "Private
/// video", "This video is private", "This video does not exist", "Unsupported URL".
ErrorKind failureKind(std::string_view line);

/// The failure of a tool pair that produced nothing: yt-dlp's error line
/// when it wrote one, else ffmpeg's last non-empty line, else yt-dlp's, else
/// `fallback`; its kind from failureKind.
Error toolFailure(std::string_view ytdlpStderr, std::string_view ffmpegStderr,
                  std::string_view fallback = "no frames produced");

}  // namespace vidlark::proc
