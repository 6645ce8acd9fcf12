// One playback attempt for a SyncTERM that draws JPEG XL: yt-dlp | ffmpeg ->
// numbered .jxl files in a private directory -> base64 in an APC command.
#include <atomic>
#include <filesystem>
#include <functional>
#include <utility>
#include <thread>

#include "base/base64.h"
#include "base/text.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "proc/tool_error.h"
#include "proc/tool_pair.h"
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

// ffmpeg encodes as fast as the download allows, several times the frame
// rate, and nothing reads its output files back: left alone it would fill the
// directory with the whole video, and go on doing so through a pause. This
// suspends it once its files reach kHoldAhead seconds past the frame being
// taken and lets it go on at kGoOnAhead, so the directory holds a few seconds
// of frames. yt-dlp then waits on its full pipe, as it does behind a sixel
// pipeline. Ends, without resuming a held ffmpeg, before the tools are killed.
class AheadLimit {
 public:
  static constexpr int kHoldAhead = 5;
  static constexpr int kGoOnAhead = 3;

  AheadLimit(std::shared_ptr<platform::Process> ffmpeg, std::function<std::string(int)> name,
             const std::atomic<int>& taken, int fps)
      : thread_([this, ff = std::move(ffmpeg), name = std::move(name), &taken, fps] {
          bool held = false, told = false;
          while (!done_.waitFor(std::chrono::milliseconds(100))) {
            const int at = taken.load();
            if (!held && platform::fileStatusOk(name(at + kHoldAhead * fps))) {
              if (auto s = ff->suspend(); !s) {
                vlog("player: cannot hold ffmpeg back (%s)", s.error().message.c_str());
                return;
              }
              held = true;
              // Once an attempt: in a long video it is held every few seconds.
              if (!std::exchange(told, true)) vlog("player: ffmpeg %d s ahead at frame %d, held", kHoldAhead, at);
            } else if (held && !platform::fileStatusOk(name(at + kGoOnAhead * fps))) {
              if (auto s = ff->resume(); !s) {
                // A held ffmpeg would leave the picture frozen until the
                // caller stops it; ended, the attempt ends with its frames.
                vlog("player: cannot let ffmpeg go on (%s), ending it", s.error().message.c_str());
                ff->kill();
                return;
              }
              held = false;
            }
          }
        }) {}
  ~AheadLimit() {
    done_.raise();
    thread_.join();
  }

 private:
  term::StopSignal done_;
  std::thread thread_;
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

  auto name = [d = *dir](int i) { return platform::joinPath(d, strf("frame%05d.jxl", i)); };
  // The frames taken so far (shown or dropped): the limit's measure of how
  // far ahead ffmpeg is.
  std::atomic<int> taken{0};
  AheadLimit limit(pair.ffmpeg, name, taken, p.fps);
  const int dx = (p.absCol - 1) * 8;
  const int dy = (p.absRow - 1) * 16;
  const std::string head = strf("\033_SyncTERM:C;DrawJXLBlob;DX=%d;DY=%d;", dx, dy);
  std::string command;
  std::uint64_t epoch = p.startEpoch();
  bool paused = false;  // the attempt has been paused at least once
  int index = 0;        // frames taken
  int count = 0;        // frames shown
  auto position = [&](int frames) { return startAt + double(frames) / p.fps; };
  auto stopped = [&] {
    vlog("player: stopped after %d frames (jxl)", count);
    return AttemptResult{count, std::nullopt};
  };

  for (;;) {
    if (p.stopCh.raised()) return stopped();
    if (p.seekToken().raised()) return {count, std::nullopt, 0.0};
    auto data = waitForSegment(name, index, *ffmpegDone, p.stopCh);
    if (!data) {
      if (p.stopCh.raised()) return stopped();
      if (p.seekToken().raised()) return {count, std::nullopt, 0.0};
      if (count > 0 && paused && lostDuringPause(p, *pair.ffmpeg, pair.ytdlp, false, position(index)))
        return {count, std::nullopt, position(index)};
      if (count > 0) return {count, std::nullopt};
      pair.ytdlp->kill();
      pair.ffmpeg->kill();
      pair.ytdlp->wait();
      pair.ffmpeg->wait();
      return {0, proc::toolFailure(pair.ytdlp->stderrText(), pair.ffmpeg->stderrText())};
    }
    // ffmpeg is done with this file (its successor exists, or ffmpeg ended):
    // keep the directory from growing with the length of the video.
    std::error_code ec;
    std::filesystem::remove(name(index), ec);
    if (index == 0) vlog("player: first frame ffmpeg produced (jxl, %d bytes)", static_cast<int>(data->size()));
    // The next frame is whole once the one after it exists.
    const bool newest = !platform::fileStatusOk(name(index + 2));
    const double frameAt = position(index);
    taken = ++index;
    bool resumed = false, startClock = false;
    // The command's size: its head, the base64 text and the terminator.
    const std::size_t bytes = head.size() + (data->size() + 2) / 3 * 4 + 2;
    const Turn turn = awaitTurn(p, epoch, resumed, frameAt, newest, startClock, bytes);
    if (resumed) paused = true;
    switch (turn) {
      case Turn::stop: return stopped();
      case Turn::seek: return {count, std::nullopt, 0.0};
      case Turn::drop:
        p.noteDropped();
        continue;
      case Turn::show: break;
    }
    command.assign(head);
    appendBase64({reinterpret_cast<const std::uint8_t*>(data->data()), data->size()}, command);
    command += "\033\\";
    Result<std::size_t> wrote;
    {
      std::lock_guard lk(p.mu);
      wrote = sendPicture(p, epoch, frameAt, startClock, command);
    }
    p.control.showed(epoch, frameAt);
    ++count;
    if (!wrote) {
      vlog("player: write failed (%s), stopping after %d frames (jxl)", wrote.error().message.c_str(), count);
      return {count, std::nullopt};
    }
  }
}

}  // namespace vidlark::video
