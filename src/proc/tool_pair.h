// yt-dlp piped straight into ffmpeg: the shape of every long tool run (video
// frames, SyncTERM audio, browser audio). The door never touches the bytes
// between the two; it reads ffmpeg's output (or its files).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/process.h"

namespace vidlark::proc {

struct ToolPairOptions {
  std::vector<std::string> ytdlpArgs;   ///< without the program path
  std::vector<std::string> ffmpegArgs;  ///< without the program path
  bool captureYtdlpStderr = true;       ///< false: thrown away
  bool pipeFfmpegStdout = true;         ///< false: ffmpeg writes files, its stdout goes nowhere
};

struct ToolPair {
  std::shared_ptr<platform::Process> ytdlp;
  std::shared_ptr<platform::Process> ffmpeg;
  platform::Handle ffmpegOut;  ///< the read end of ffmpeg's stdout, when piped
  /// yt-dlp's private working directory. It keeps the fragment files that
  /// yt-dlp writes beside its output ("--Frag1" and so on, for "-o -") apart
  /// from those of every other download running at the same time.
  std::string ytdlpDir;
};

/// Starts yt-dlp (stdin from nothing, in a new private working directory) and
/// ffmpeg (stdin = yt-dlp's stdout) and registers both, yt-dlp first. Errors: the pipe's, "yt-dlp start: %v", or
/// "ffmpeg start: %v" (yt-dlp is then killed and reaped); nothing is
/// registered on any error.
Result<ToolPair> startToolPair(const ToolPairOptions& o);

/// Kills both (ffmpeg first when ffmpegFirst), unregisters both and reaps each
/// in a background task; then (in the background, once both are reaped) calls
/// afterReap with the pair, e.g. to log the captured standard errors. yt-dlp's
/// working directory is removed at once and again once yt-dlp is reaped.
void finishToolPair(ToolPair& pair, bool ffmpegFirst, std::function<void(platform::Process& ytdlp, platform::Process& ffmpeg)> afterReap);

}  // namespace vidlark::proc
