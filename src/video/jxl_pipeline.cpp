// One playback attempt for a SyncTERM that draws JPEG XL: yt-dlp | ffmpeg ->
// numbered .jxl files in a private directory -> base64 in an APC command.
#include <filesystem>
#include <thread>

#include "base/base64.h"
#include "base/text.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "proc/tool_pair.h"
#include "video/pacer.h"
#include "video/player.h"
#include "video/segment_file.h"

namespace vidlark::video {

std::vector<std::string> sixelYtdlpArgs(const std::string& url);

std::vector<std::string> jxlFfmpegArgs(const std::string& filter, const std::string& pattern) {
  return {"-hide_banner", "-loglevel", "error", "-i", "pipe:0", "-an", "-vf", filter, "-c:v", "libjxl",
          "-q:v", "85", "-effort", "4", "-f", "image2", "-start_number", "0", pattern};
}

namespace {

struct DirGuard {
  std::string dir;
  ~DirGuard() { (void)platform::removeAll(dir); }
};

}  // namespace

AttemptResult runOnceJXL(Player& p) {
  auto dir = platform::makeTempDir("vidlark-jxl-*");
  if (!dir) return {0, dir.error()};
  // Declared first: removed after the tools are cleaned up.
  DirGuard dirGuard{*dir};
  std::string pattern = platform::joinPath(*dir, "frame%05d.jxl");
  std::string filter = strf("fps=%d,scale=%d:%d:flags=bicubic", p.fps, p.width, p.height);

  const double startAt = p.startAt();
  if (startAt > 0) vlog("pipeline: yt-dlp | ffmpeg (jxl) from %.1f s", startAt);
  auto started =
      proc::startToolPair({withStartAt(sixelYtdlpArgs(p.ytURL), startAt), jxlFfmpegArgs(filter, pattern), true, false});
  if (!started) return {0, started.error()};
  proc::ToolPair& pair = *started;

  auto ffmpegDone = std::make_shared<term::StopSignal>();
  std::thread([ff = pair.ffmpeg, ffmpegDone] {
    ff->wait();
    ffmpegDone->raise();
  }).detach();

  struct PairGuard {
    proc::ToolPair& pair;
    ~PairGuard() {
      proc::finishToolPair(pair, true, [](platform::Process& yt, platform::Process& ff) {
        auto y = std::string(trimSpace(yt.stderrText()));
        if (!y.empty()) vlog("yt-dlp stderr: %s", y.c_str());
        auto f = std::string(trimSpace(ff.stderrText()));
        if (!f.empty()) vlog("ffmpeg stderr: %s", f.c_str());
      });
    }
  } pairGuard{pair};
  // ffmpeg writes ahead of the pictures shown, into files: a pause does not
  // hold it. A seek ends it, and the attempt.
  auto killOnSeek = p.seekToken().onRaise([yt = pair.ytdlp, ff = pair.ffmpeg] {
    ff->kill();
    yt->kill();
  });

  auto name = [&](int i) { return platform::joinPath(*dir, strf("frame%05d.jxl", i)); };
  const int dx = (p.absCol - 1) * 8;
  const int dy = (p.absRow - 1) * 16;
  const std::string head = strf("\033_SyncTERM:C;DrawJXLBlob;DX=%d;DY=%d;", dx, dy);
  std::string command;
  Pacer pacer(p.fps);
  std::uint64_t epoch = p.startEpoch();
  bool paused = false;  // the attempt has been paused at least once
  int count = 0;
  auto position = [&](int frames) { return startAt + double(frames) / p.fps; };
  auto stopped = [&] {
    vlog("player: stopped after %d frames (jxl)", count);
    return AttemptResult{count, std::nullopt};
  };

  for (;;) {
    if (p.stopCh.raised()) return stopped();
    if (p.seekToken().raised()) return {count, std::nullopt, 0.0};
    auto data = waitForSegment(name, count, *ffmpegDone, p.stopCh);
    if (!data) {
      if (p.stopCh.raised()) return stopped();
      if (p.seekToken().raised()) return {count, std::nullopt, 0.0};
      if (count > 0 && paused && lostDuringPause(p, *pair.ffmpeg, pair.ytdlp, false, position(count)))
        return {count, std::nullopt, position(count)};
      if (count > 0) return {count, std::nullopt};
      pair.ytdlp->kill();
      pair.ffmpeg->kill();
      pair.ytdlp->wait();
      pair.ffmpeg->wait();
      std::string joined(trimSpace(pair.ytdlp->stderrText() + "\n" + pair.ffmpeg->stderrText()));
      if (joined.empty()) joined = "no frames produced";
      return {0, Error{joined}};
    }
    // ffmpeg is done with this file (its successor exists, or ffmpeg ended):
    // keep the directory from growing with the length of the video.
    std::error_code ec;
    std::filesystem::remove(name(count), ec);
    if (count == 0) vlog("player: first frame ffmpeg produced (jxl, %d bytes)", static_cast<int>(data->size()));
    bool resumed = false;
    switch (holdForControl(p, epoch, resumed)) {
      case Gate::stop: return stopped();
      case Gate::seek: return {count, std::nullopt, 0.0};
      case Gate::show: break;
    }
    if (resumed) {
      paused = true;
      pacer = Pacer(p.fps);
    }
    command.assign(head);
    appendBase64({reinterpret_cast<const std::uint8_t*>(data->data()), data->size()}, command);
    command += "\033\\";
    Result<std::size_t> wrote;
    {
      std::lock_guard lk(p.mu);
      wrote = p.w.write({reinterpret_cast<const std::uint8_t*>(command.data()), command.size()});
    }
    p.control.showed(epoch, position(count));
    ++count;
    if (!wrote) {
      vlog("player: write failed (%s), stopping after %d frames (jxl)", wrote.error().message.c_str(), count);
      return {count, std::nullopt};
    }
    pacer.wait(p.stopCh);
  }
}

}  // namespace vidlark::video
