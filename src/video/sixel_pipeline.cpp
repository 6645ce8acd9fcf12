// One playback attempt for a sixel terminal: yt-dlp | ffmpeg -> raw PPM
// pictures -> palette, dithering, sixel -> the caller, by the playback clock.
#include <chrono>
#include <string>

#include "base/buffered_reader.h"
#include "base/text.h"
#include "platform/handle.h"
#include "platform/log.h"
#include "proc/tool_error.h"
#include "proc/tool_pair.h"
#include "sixel/encoder.h"
#include "video/player.h"
#include "video/ppm_reader.h"
#include "video/raster.h"

namespace vidlark::video {

// The picture is at most 512 pixels high, so 480 lines are plenty; a source
// offered only above that plays from its smallest format ("wv*": the worst
// video, which is the smallest when every format is above 480), rather than
// not at all.
std::vector<std::string> sixelYtdlpArgs(const std::string& url) {
  return {"--no-warnings", "--quiet", "-f",
          "bv*[height<=480][vcodec^=avc1][protocol^=http]/bv*[height<=480]/b[height<=480]/wv*[height>480]/wv*/w",
          "-o", "-", url};
}

std::vector<std::string> sixelFfmpegArgs(const std::string& filter) {
  return {"-hide_banner", "-loglevel", "error", "-i", "pipe:0", "-an", "-vf", filter,
          "-f", "image2pipe", "-vcodec", "ppm", "pipe:1"};
}

namespace {

void logCaptures(platform::Process& yt, platform::Process& ff) {
  auto y = std::string(trimSpace(yt.stderrText()));
  if (!y.empty()) vlog("yt-dlp stderr: %s", y.c_str());
  auto f = std::string(trimSpace(ff.stderrText()));
  if (!f.empty()) vlog("ffmpeg stderr: %s", f.c_str());
}

// Cleans up the pair on every way out of the attempt.
struct PairGuard {
  proc::ToolPair& pair;
  ~PairGuard() { proc::finishToolPair(pair, true, logCaptures); }
};

}  // namespace

AttemptResult runOnceSixel(Player& p) {
  std::string filter = strf("fps=%d,scale=%d:%d:flags=bicubic", p.fps, p.width, p.height);
  const double startAt = p.startAt();
  if (startAt > 0) vlog("pipeline: yt-dlp | ffmpeg vf=%s from %.1f s", filter.c_str(), startAt);
  else vlog("pipeline: yt-dlp | ffmpeg vf=%s", filter.c_str());
  auto started = proc::startToolPair({withStartAt(sixelYtdlpArgs(p.ytURL), startAt), sixelFfmpegArgs(filter), true, true});
  if (!started) return {0, started.error()};
  proc::ToolPair& pair = *started;
  PairGuard guard{pair};
  // The frame read blocks while the source stalls; a stop or a seek must not
  // wait for the source to come back, so it ends the tools, and with them the
  // read. A pause leaves them be: they block on their full pipes.
  auto kill = [yt = pair.ytdlp, ff = pair.ffmpeg] {
    ff->kill();
    yt->kill();
  };
  auto killOnStop = p.stopCh.token().onRaise(kill);
  auto killOnSeek = p.seekToken().onRaise(kill);

  platform::HandleReader pipe(std::move(pair.ffmpegOut));
  BufferedReader in(pipe, 1 << 20);
  sixel::Encoder encoder(p.colors, sixel::screenBanks());
  std::string image;
  const std::string at = cursorPos(p.absRow, p.absCol);
  Frame frame;
  std::uint64_t epoch = p.startEpoch();
  bool paused = false;  // the attempt has been paused at least once
  int index = 0;        // frames read and used (shown or dropped)
  int count = 0;        // frames shown
  // A read that waited this long found no later frame ready: the source,
  // not the line, is behind.
  const auto newestAfter = std::chrono::milliseconds(500 / p.fps);
  auto position = [&](int frames) { return startAt + double(frames) / p.fps; };
  auto stopped = [&] {
    vlog("player: stopped after %d frames", count);
    return AttemptResult{count, std::nullopt};
  };

  for (;;) {
    if (p.stopCh.raised()) return stopped();
    if (p.seekToken().raised()) return {count, std::nullopt, 0.0};
    const auto readFrom = std::chrono::steady_clock::now();
    auto st = readPPM(in, frame);
    const bool newest = std::chrono::steady_clock::now() - readFrom >= newestAfter;
    if (st && index == 0)
      vlog("player: first frame ffmpeg produced %dx%d (we asked for %dx%d)", frame.width, frame.height, p.width,
           p.height);
    if (!st) {
      if (p.stopCh.raised()) return stopped();
      if (p.seekToken().raised()) return {count, std::nullopt, 0.0};
      if (count > 0 && paused && lostDuringPause(p, *pair.ffmpeg, pair.ytdlp, !st.error().eof, position(index)))
        return {count, st.error().eof ? std::nullopt : std::optional<Error>(st.error()), position(index)};
      if (!st.error().eof) return {count, st.error()};
      if (count > 0) return {count, std::nullopt};
      // Nothing came: both tools are ending; let their error output complete.
      pair.ffmpeg->wait();
      pair.ytdlp->kill();
      pair.ytdlp->wait();
      return {0, proc::toolFailure(pair.ytdlp->stderrText(), pair.ffmpeg->stderrText())};
    }
    const double frameAt = position(index);
    ++index;
    bool resumed = false, startClock = false;
    const Turn turn = awaitTurn(p, epoch, resumed, frameAt, newest, startClock);
    if (resumed) paused = true;
    switch (turn) {
      case Turn::stop: return stopped();
      case Turn::seek: return {count, std::nullopt, 0.0};
      case Turn::drop:
        p.noteDropped();
        continue;
      case Turn::show: break;
    }
    ++count;
    {
      std::lock_guard lk(p.mu);
      auto encoded =
          encoder.encode({frame.rgb.data(), frame.width, frame.height}, sixel::Continuity::followsPrevious);
      if (!encoded) return {count, encoded.error()};
      rewriteRaster(*encoded, p.width, p.height, image);
    }
    // The frame was chosen for a picture as large as recent ones; a smaller
    // one waits so as not to land before its time. Neither a stop nor a seek
    // leaves the encoder in use: the attempt ends.
    switch (awaitLanding(p, epoch, frameAt, image.size())) {
      case Turn::stop:
        --count;
        return stopped();
      case Turn::seek: return {count - 1, std::nullopt, 0.0};
      default: break;
    }
    Result<std::size_t> wrote;
    {
      std::lock_guard lk(p.mu);
      put(p.w, at);
      wrote = sendPicture(p, epoch, frameAt, startClock, image);
    }
    p.control.showed(epoch, frameAt);
    if (!wrote) {
      vlog("player: write failed (%s), stopping after %d frames", wrote.error().message.c_str(), count);
      return {count, std::nullopt};
    }
  }
}

}  // namespace vidlark::video
