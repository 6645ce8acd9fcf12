/*
 * Couples two child processes with a pipe of which this process keeps no end, and takes them down
 * together. Starting makes the directory and the pipe first, then yt-dlp, then ffmpeg, and
 * registers the two only once both run. Finishing kills and unregisters them at once but leaves
 * the reaping to background tasks, so it returns without waiting for the exits.
 */
#include "proc/tool_pair.h"

#include <utility>

#include "platform/paths.h"
#include "proc/registry.h"
#include "proc/tools.h"

namespace vidlark::proc {

Result<ToolPair> startToolPair(const ToolPairOptions& o) {
  auto dir = platform::makeTempDir("vidlark-ytdlp-*");
  if (!dir) return fail(wrap("yt-dlp start", dir.error()));
  // Removes the directory on each early return; an empty name means there is nothing to remove.
  struct DirGuard {
    std::string dir;
    ~DirGuard() {
      if (!dir.empty()) (void)platform::removeAll(dir);
    }
  } dirGuard{*dir};

  auto pipe = platform::makePipe();
  if (!pipe) return fail(pipe.error());

  platform::SpawnOptions y;
  y.argv = {ytdlpPath()};
  y.argv.insert(y.argv.end(), o.ytdlpArgs.begin(), o.ytdlpArgs.end());
  y.stdinMode = platform::StdinMode::null;
  y.stdoutMode = platform::StdoutMode::handle;
  // Only the raw handle is passed on, so pipe has to stay open until both processes have been
  // started.
  y.stdoutHandle = pipe->write.get();
  y.stderrMode = o.captureYtdlpStderr ? platform::StderrMode::capture : platform::StderrMode::null;
  y.workDir = *dir;

  platform::SpawnOptions f;
  f.argv = {ffmpegPath()};
  f.argv.insert(f.argv.end(), o.ffmpegArgs.begin(), o.ffmpegArgs.end());
  f.stdinMode = platform::StdinMode::handle;
  f.stdinHandle = pipe->read.get();
  f.stdoutMode = o.pipeFfmpegStdout ? platform::StdoutMode::pipe : platform::StdoutMode::null;
  f.stderrMode = platform::StderrMode::capture;

  auto yt = platform::Process::start(y);
  if (!yt) return fail(wrap("yt-dlp start", yt.error()));
  auto ff = platform::Process::start(f);
  if (!ff) {
    (*yt)->kill();
    platform::reapInBackground(*yt);
    return fail(wrap("ffmpeg start", ff.error()));
  }
  // Our copies of the pipe must go, or ffmpeg never sees the end of its input.
  pipe->read.close();
  pipe->write.close();

  // The exchange empties the guard's name, so its destructor leaves the directory to the pair.
  ToolPair pair{*yt, *ff, {}, std::exchange(dirGuard.dir, {})};
  if (o.pipeFfmpegStdout) pair.ffmpegOut = pair.ffmpeg->takeStdout();
  registerCmd(pair.ytdlp);
  registerCmd(pair.ffmpeg);
  return pair;
}

void finishToolPair(ToolPair& pair, bool ffmpegFirst,
                    std::function<void(platform::Process&, platform::Process&)> afterReap) {
  // A second call for the same pair returns here, since the first one moved both pointers out.
  if (!pair.ytdlp || !pair.ffmpeg) return;
  if (ffmpegFirst) {
    pair.ffmpeg->kill();
    pair.ytdlp->kill();
  } else {
    pair.ytdlp->kill();
    pair.ffmpeg->kill();
  }
  unregisterCmd(pair.ytdlp.get());
  unregisterCmd(pair.ffmpeg.get());
  pair.ffmpegOut.close();
  auto yt = std::move(pair.ytdlp);
  auto ff = std::move(pair.ffmpeg);
  std::string dir = std::exchange(pair.ytdlpDir, {});
  // Usually gone here; a file yt-dlp was still writing (or, on Windows, the
  // directory still in use) goes once yt-dlp is reaped.
  if (!dir.empty()) (void)platform::removeAll(dir);
  platform::reapInBackground(ff);
  // The callback holds its own copies of ff and dir, as the pair may be gone by the time it runs.
  // Waiting for ffmpeg inside it means that afterReap sees two finished processes.
  platform::reapInBackground(yt, [ff, dir, after = std::move(afterReap)](platform::Process& y) {
    if (!dir.empty()) (void)platform::removeAll(dir);
    ff->wait();
    if (after) after(y, *ff);
  });
}

}  // namespace vidlark::proc
