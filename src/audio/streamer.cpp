#include "audio/streamer.h"

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "base/base64.h"
#include "base/text.h"
#include "audio/ogg_opus.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "proc/ahead_limit.h"
#include "proc/tool_pair.h"
#include "proc/tools.h"
#include "video/segment_file.h"

namespace vidlark::audio {

namespace {

constexpr int kAttempts = 5;
constexpr int kChannel = 2;
// SyncTERM's sample slots 8 to 15. The pacing keeps about two segments queued
// beyond the one playing, so a slot is free again long before it is reused.
constexpr int kFirstSlot = 8;
constexpr int kSlots = 8;
// ffmpeg is held once it has begun this many segments past the next one to
// send, and goes on once it is back to the lower count: a few pieces on disk
// for any length of video, and what the input pipe held when it goes on
// (64 KiB, a few seconds of a compressed download) cut at once. It cuts at
// hundreds of times real time, so the limit looks often: a stat every 20 ms.
constexpr int kHoldAhead = 4;
constexpr int kGoOnAhead = 2;
constexpr auto kAheadLook = std::chrono::milliseconds(20);
// How long the first segment after a change waits for the picture's first
// frame (a restarted picture download starts as slowly as the sound's).
constexpr auto kPictureWait = std::chrono::seconds(15);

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

std::vector<std::string> streamerYtdlpArgs(const std::string& url, double startAt) {
  std::vector<std::string> args = {"--no-warnings", "--quiet", "-f", "bestaudio/best"};
  auto from = proc::ytdlpStartAtArgs(startAt);
  args.insert(args.end(), from.begin(), from.end());
  // yt-dlp's own ffmpeg cuts the download; for an audio-only MP4 it would
  // pick a container that cannot be written to a pipe.
  if (!from.empty()) args.insert(args.end(), {"--downloader-args", "ffmpeg_o:-f matroska"});
  args.insert(args.end(), {"-o", "-", url});
  return args;
}

std::vector<std::string> streamerFfmpegArgs(const AudioCodec& codec, const std::string& pattern) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-i", "pipe:0"};
  args.insert(args.end(), codec.ffmpegArgs.begin(), codec.ffmpegArgs.end());
  args.insert(args.end(), {"-segment_time", strf("%.3f", codec.segDur), "-reset_timestamps", "1", pattern});
  return args;
}

AudioStreamer::AudioStreamer(Writer& w, std::mutex& mu, std::string ytURL, AudioCodec codec,
                             const term::StopSignal& stop, term::PlaybackControl* control)
    : w_(w), mu_(mu), ytURL_(std::move(ytURL)), codec_(std::move(codec)), stop_(stop), control_(control) {}

void AudioStreamer::flush() {
  std::lock_guard lk(mu_);
  put(w_, strf("\033_SyncTERM:A;Flush;C=%d\033\\", kChannel));
}

void AudioStreamer::sendVolume(const ChannelVolume& v) {
  std::lock_guard lk(mu_);
  put(w_, v.command(kChannel));
}

void AudioStreamer::soundKey(term::SoundKey k) {
  if (codec_.empty()) return;
  ChannelVolume now;
  {
    std::lock_guard lk(volumeMu_);
    volume_.apply(k);
    now = volume_;
  }
  if (now.muted) vlog("audio: muted");
  else vlog("audio: volume %d dB", now.db);
  sendVolume(now);
}

ChannelVolume AudioStreamer::volume() const {
  std::lock_guard lk(volumeMu_);
  return volume_;
}

void AudioStreamer::run() {
  if (codec_.empty()) return;
  if (control_) control_->expectSound();
  sendVolume(volume());
  // Segments queued on the channel since its last Flush: a pause or a seek
  // flushes them so the terminal falls silent at once.
  bool queued = false;
  for (;;) {
    // The token before the snapshot: a change after the snapshot raises it.
    term::StopToken change;
    std::uint64_t epoch = 0;
    double from = 0;
    if (control_) {
      change = control_->changeToken();
      const auto snap = control_->snapshot();
      epoch = snap.epoch;
      if (snap.paused) {
        vlog("audio: paused");
        control_->waitWhilePaused();
        if (stop_.raised()) break;
        continue;
      }
      // After a seek the position is its target until the picture shows a
      // frame there; after a resume it is the last frame shown.
      from = snap.position;
      if (epoch > 0) vlog("audio: playing from %.1f s", from);
    }
    bool cut = false;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      AttemptResult r = runOnce(from, change, epoch);
      queued = queued || r.chunks > 0;
      // No sound for now: the picture need not wait for it.
      if (control_ && r.chunks == 0 && !r.stopped && !r.changed)
        control_->meet(term::PlaybackControl::Party::sound, epoch, std::chrono::seconds(0));
      if (r.stopped || r.changed) {
        cut = r.changed;
        break;
      }
      if (r.chunks > 0 || attempt == kAttempts) break;
      vlog("audio: attempt %d/%d produced no chunks, retrying", attempt, kAttempts);
      if (control_ ? control_->waitForChange(epoch, retryPause_) : stop_.waitFor(retryPause_)) {
        cut = !stop_.raised();
        break;
      }
    }
    if (!control_ || stop_.raised()) break;
    // The sound ended or failed by itself: a seek back may still want it.
    while (!cut && !stop_.raised()) cut = control_->waitForChange(epoch, std::chrono::hours(1));
    if (stop_.raised()) break;
    if (queued) {
      flush();
      queued = false;
    }
    for (auto e = control_->epoch(); control_->waitForChange(e, settle_) && !stop_.raised(); e = control_->epoch()) {
    }
    if (stop_.raised()) break;
  }
  // Flush drops every queued piece at once, the one playing included. At
  // the video's end (no key ended it) the queue is left to play out.
  const bool byKey = control_ ? control_->ended() != term::PlaybackEnd::none : stop_.raised();
  if (queued && !byKey) {
    vlog("audio: the queued sound plays out");
    return;
  }
  flush();
}

AudioStreamer::AttemptResult AudioStreamer::runOnce(double startAt, const term::StopToken& change, std::uint64_t epoch) {
  auto dir = platform::makeTempDir("vidlark-audio-*");
  if (!dir) {
    vlog("audio: mkdtemp: %s", dir.error().message.c_str());
    return {};
  }
  DirGuard dirGuard{*dir};  // declared first, so removed last
  vlog("audio: work directory %s", dir->c_str());
  const std::string suffix = "." + codec_.ext;
  // Raised by the stop or the change: every wait below watches it.
  auto cut = std::make_shared<term::StopSignal>();
  auto onStop = stop_.token().onRaise([cut] { cut->raise(); });
  auto onChange = change.onRaise([cut] { cut->raise(); });
  if (cut->raised() && !stop_.raised()) return {0, false, true};
  auto started = proc::startToolPair(
      {streamerYtdlpArgs(ytURL_, startAt), streamerFfmpegArgs(codec_, platform::joinPath(*dir, "chunk%05d" + suffix)), true,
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

  auto name = [d = *dir, suffix](int i) { return platform::joinPath(d, strf("chunk%05d", i) + suffix); };
  // The index of the next segment to send; declared after the guard, so the
  // limit ends before the tools are killed.
  std::atomic<int> next{0};
  proc::AheadLimit limit(pair.ffmpeg, name, next, kHoldAhead, kGoOnAhead, "audio", kAheadLook);
  // The pacing counts from the first segment's sending, not from the tools'
  // start: yt-dlp alone can take seconds to deliver anything, and counting
  // that time would let a burst of segments out at once and push the
  // terminal's queue past its eight slots.
  std::chrono::steady_clock::time_point start;
  const bool opus = codec_.sfMajor == 32 && codec_.sfMinor == 100;
  bool toldHead = false;
  std::string command;
  int i = 0;
  int slot = kFirstSlot;
  for (;;) {
    if (stop_.raised()) {
      vlog("audio: stopped after %d chunks", i);
      return {i, true};
    }
    if (cut->raised()) {
      vlog("audio: cut short after %d chunks", i);
      return {i, false, true};
    }
    auto data = video::waitForSegment(name, i, *done, *cut);
    if (!data && !stop_.raised() && cut->raised()) {
      vlog("audio: cut short after %d chunks", i);
      return {i, false, true};
    }
    if (!data) {
      vlog("audio: ended after %d chunks", i);
      return {i, false};
    }
    // ffmpeg is done with this file (its successor exists or ffmpeg has
    // ended), and its bytes are in memory: the directory stays small.
    (void)platform::removeAll(name(i));
    if (i == 0 && control_) {
      const auto since = std::chrono::steady_clock::now();
      auto met = control_->meet(term::PlaybackControl::Party::sound, epoch, kPictureWait);
      if (met == term::PlaybackControl::Meeting::changed) continue;
      vlog("audio: %s after %lld ms", met == term::PlaybackControl::Meeting::met ? "going on with the picture" : "the picture is not ready, going on",
           static_cast<long long>(
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count()));
    }

    // A later piece of an Opus stream starts with sound, not with the
    // encoder's priming: nothing of it is to be dropped.
    if (i > 0 && opus && !clearOpusPreSkip(*data) && !std::exchange(toldHead, true))
      vlog("audio: piece %d has no OpusHead page, sent as it is", i);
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
    if (target > now && cut->waitFor(target - now)) {
      if (stop_.raised()) return {i + 1, true};
      vlog("audio: cut short after %d chunks", i + 1);
      return {i + 1, false, true};
    }
    ++i;
    next = i;
    slot = kFirstSlot + i % kSlots;
  }
}

}  // namespace vidlark::audio
