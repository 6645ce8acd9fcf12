// The two external tools: where they are, and the start-up queries about them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vidlark::proc {

/// Program paths, fixed once at start-up before any other task starts; the
/// bare names until then.
const std::string& ytdlpPath();
const std::string& ffmpegPath();
void setToolPaths(std::string ytdlp, std::string ffmpeg);

/// The first non-empty candidate whose file status can be read, else name's
/// full path on the executable search path, else name unchanged.
std::string findTool(std::string_view name, const std::vector<std::string>& candidates);

/// yt-dlp's candidates: "<home>/.local/bin/yt-dlp" (".local/bin/yt-dlp" when
/// home is unknown), "/usr/local/bin/yt-dlp", "/usr/bin/yt-dlp".
std::vector<std::string> ytdlpCandidates();
std::vector<std::string> ffmpegCandidates();

/// yt-dlp's trimmed "--version" output, or "unknown" when the run fails.
std::string ytdlpVersion();

/// Whether "ffmpeg -hide_banner -encoders" lists libjxl. Runs once per
/// process; later calls reuse the answer.
bool ffmpegHasJXL();

/// yt-dlp's options (to go before the URL) that start its download at
/// seconds into the video; none below half a second. yt-dlp then has its own
/// ffmpeg fetch only the part from the keyframe before that moment on (for
/// DASH and HLS the segments from there, for a single file ranges of it),
/// and writes it as a stream to standard output.
std::vector<std::string> ytdlpStartAtArgs(double seconds);

}  // namespace vidlark::proc
