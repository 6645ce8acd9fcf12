// One playback attempt for a sixel terminal: yt-dlp | ffmpeg -> raw PPM
// pictures -> palette, dithering, sixel -> the caller, paced to the frame rate.
#include <chrono>
#include <string>

#include "base/buffered_reader.h"
#include "base/text.h"
#include "platform/handle.h"
#include "platform/log.h"
#include "proc/tool_pair.h"
#include "sixel/encoder.h"
#include "video/pacer.h"
#include "video/player.h"
#include "video/ppm_reader.h"
#include "video/raster.h"

namespace vidlark::video {

std::vector<std::string> sixelYtdlpArgs(const std::string& url) {
  return {"--no-warnings", "--quiet", "-f",
          "bv*[height<=480][vcodec^=avc1][protocol^=http]/bv*[height<=480]/b[height<=480]", "-o", "-", url};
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
  vlog("pipeline: yt-dlp | ffmpeg vf=%s", filter.c_str());
  auto started = proc::startToolPair({sixelYtdlpArgs(p.ytURL), sixelFfmpegArgs(filter), true, true});
  if (!started) return {0, started.error()};
  proc::ToolPair& pair = *started;
  PairGuard guard{pair};
  // The frame read blocks while the source stalls; a stop must not wait for
  // the source to come back, so it ends the tools, and with them the read.
  auto killOnStop = p.stopCh.token().onRaise([yt = pair.ytdlp, ff = pair.ffmpeg] {
    ff->kill();
    yt->kill();
  });

  platform::HandleReader pipe(std::move(pair.ffmpegOut));
  BufferedReader in(pipe, 1 << 20);
  sixel::Encoder encoder(p.colors);
  std::string image;
  const std::string at = cursorPos(p.absRow, p.absCol);
  Frame frame;
  Pacer pacer(p.fps);
  int count = 0;

  for (;;) {
    if (p.stopCh.raised()) {
      vlog("player: stopped after %d frames", count);
      return {count, std::nullopt};
    }
    auto st = readPPM(in, frame);
    if (st && count == 0)
      vlog("player: first frame ffmpeg produced %dx%d (we asked for %dx%d)", frame.width, frame.height, p.width,
           p.height);
    if (!st) {
      if (p.stopCh.raised()) {
        vlog("player: stopped after %d frames", count);
        return {count, std::nullopt};
      }
      if (!st.error().eof) return {count, st.error()};
      if (count > 0) return {count, std::nullopt};
      // Nothing came: both tools are ending; let their error output complete.
      pair.ffmpeg->wait();
      pair.ytdlp->kill();
      pair.ytdlp->wait();
      std::string joined(trimSpace(pair.ytdlp->stderrText() + "\n" + pair.ffmpeg->stderrText()));
      if (joined.empty()) joined = "no frames produced";
      return {0, Error{joined}};
    }
    ++count;
    Result<std::size_t> wrote;
    {
      std::lock_guard lk(p.mu);
      auto encoded =
          encoder.encode({frame.rgb.data(), frame.width, frame.height}, sixel::Continuity::followsPrevious);
      if (!encoded) return {count, encoded.error()};
      rewriteRaster(*encoded, p.width, p.height, image);
      put(p.w, at);
      wrote = p.w.write({reinterpret_cast<const std::uint8_t*>(image.data()), image.size()});
    }
    if (!wrote) {
      vlog("player: write failed (%s), stopping after %d frames", wrote.error().message.c_str(), count);
      return {count, std::nullopt};
    }
    pacer.wait(p.stopCh);
  }
}

}  // namespace vidlark::video
