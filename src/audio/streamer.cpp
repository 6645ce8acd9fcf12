#include "audio/streamer.h"

#include <memory>
#include <thread>

#include "base/base64.h"
#include "base/text.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "proc/tool_pair.h"
#include "video/segment_file.h"

namespace vidlark::audio {

namespace {

constexpr int kAttempts = 5;
constexpr int kChannel = 2;
// SyncTERM's sample slots 8 to 15. The pacing keeps about two segments queued
// beyond the one playing, so a slot is free again long before it is reused.
constexpr int kFirstSlot = 8;
constexpr int kSlots = 8;

struct DirGuard {
  std::string dir;
  ~DirGuard() { (void)platform::removeAll(dir); }
};

struct PairGuard {
  proc::ToolPair& pair;
  ~PairGuard() {
    auto ffmpeg = pair.ffmpeg;
    proc::finishToolPair(pair, true, [](platform::Process& yt, platform::Process& ff) {
      std::string y(trimSpace(yt.stderrText()));
      if (!y.empty()) vlog("audio: yt-dlp stderr: %s", y.c_str());
      std::string f(trimSpace(ff.stderrText()));
      if (!f.empty()) vlog("audio: ffmpeg stderr: %s", f.c_str());
    });
    // A killed ffmpeg may still be creating its next file, and Windows cannot
    // delete a file a process holds open: the directory goes only after it.
    ffmpeg->wait();
  }
};

}  // namespace

std::vector<std::string> streamerYtdlpArgs(const std::string& url) {
  return {"--no-warnings", "--quiet", "-f", "bestaudio/best", "-o", "-", url};
}

std::vector<std::string> streamerFfmpegArgs(const AudioCodec& codec, const std::string& pattern) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-i", "pipe:0"};
  args.insert(args.end(), codec.ffmpegArgs.begin(), codec.ffmpegArgs.end());
  args.insert(args.end(), {"-segment_time", strf("%.3f", codec.segDur), "-reset_timestamps", "1", pattern});
  return args;
}

AudioStreamer::AudioStreamer(Writer& w, std::mutex& mu, std::string ytURL, AudioCodec codec,
                             const term::StopSignal& stop)
    : w_(w), mu_(mu), ytURL_(std::move(ytURL)), codec_(std::move(codec)), stop_(stop) {}

void AudioStreamer::run() {
  if (codec_.empty()) return;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    AttemptResult r = runOnce();
    if (r.stopped || r.chunks > 0 || attempt == kAttempts) break;
    vlog("audio: attempt %d/%d produced no chunks, retrying", attempt, kAttempts);
    if (stop_.waitFor(retryPause_)) break;
  }
  std::lock_guard lk(mu_);
  put(w_, strf("\033_SyncTERM:A;Flush;C=%d\033\\", kChannel));
}

AudioStreamer::AttemptResult AudioStreamer::runOnce() {
  auto dir = platform::makeTempDir("vidlark-audio-*");
  if (!dir) {
    vlog("audio: mkdtemp: %s", dir.error().message.c_str());
    return {};
  }
  DirGuard dirGuard{*dir};  // declared first, so removed last
  const std::string suffix = "." + codec_.ext;
  auto started = proc::startToolPair(
      {streamerYtdlpArgs(ytURL_), streamerFfmpegArgs(codec_, platform::joinPath(*dir, "chunk%05d" + suffix)), true,
       false});
  if (!started) {
    const std::string& m = started.error().message;
    if (startsWith(m, "yt-dlp start: ") || startsWith(m, "ffmpeg start: ")) vlog("audio: %s", m.c_str());
    else vlog("audio: yt-dlp pipe: %s", m.c_str());
    return {};
  }
  proc::ToolPair& pair = *started;
  auto done = std::make_shared<term::StopSignal>();
  std::thread([ff = pair.ffmpeg, done] {
    ff->wait();
    done->raise();
  }).detach();
  PairGuard pairGuard{pair};

  auto name = [&](int i) { return platform::joinPath(*dir, strf("chunk%05d", i) + suffix); };
  // The pacing counts from the first segment's sending, not from the tools'
  // start: yt-dlp alone can take seconds to deliver anything, and counting
  // that time would let a burst of segments out at once and push the
  // terminal's queue past its eight slots.
  std::chrono::steady_clock::time_point start;
  std::string command;
  int i = 0;
  int slot = kFirstSlot;
  for (;;) {
    if (stop_.raised()) {
      vlog("audio: stopped after %d chunks", i);
      return {i, true};
    }
    auto data = video::waitForSegment(name, i, *done, stop_);
    if (!data) {
      vlog("audio: ended after %d chunks", i);
      return {i, false};
    }
    // ffmpeg is done with this file (its successor exists or ffmpeg has
    // ended), and its bytes are in memory: the directory stays small.
    (void)platform::removeAll(name(i));

    command.assign(strf("\033_SyncTERM:A;LoadBlob;S=%d;", slot));
    appendBase64({reinterpret_cast<const std::uint8_t*>(data->data()), data->size()}, command);
    command += strf("\033\\\033_SyncTERM:A;Queue;C=%d;S=%d\033\\", kChannel, slot);
    {
      // Blob and queue in one hold: no frame may land between them.
      std::lock_guard lk(mu_);
      put(w_, command);
    }
    if (i == 0) start = std::chrono::steady_clock::now();

    auto target = start + std::chrono::nanoseconds(static_cast<std::int64_t>((i - 1) * codec_.segDur * 1e9));
    auto now = std::chrono::steady_clock::now();
    if (target > now && stop_.waitFor(target - now)) return {i + 1, true};
    ++i;
    slot = kFirstSlot + i % kSlots;
  }
}

}  // namespace vidlark::audio
