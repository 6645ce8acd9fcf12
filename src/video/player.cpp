#include "video/player.h"

#include <algorithm>
#include <cstdint>
#include <thread>

#include "base/text.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "proc/tools.h"
#include "video/pacer.h"

namespace vidlark::video {

int fpsEnvOverride(const char* name, int def) {
  auto v = platform::getEnv(name);
  if (!v || v->empty()) return def;
  auto n = parseInt(*v);
  if (n && *n > 0 && *n <= 2147483647) return static_cast<int>(*n);
  vlog("%s=%s is not a positive integer, ignoring (using %d)", name, quote(*v).c_str(), def);
  return def;
}

namespace {
int chooseFps(bool useJXL) {
  int fps = fpsEnvOverride("VIDLARK_SIXEL_FPS", 5);
  if (useJXL) fps = fpsEnvOverride("VIDLARK_JXL_FPS", 10);
  return fps;
}
}  // namespace

Player::Player(Writer& w_, std::mutex& mu_, std::string url, bool jxl, Picture picture)
    : w(w_),
      ytURL(std::move(url)),
      fps(chooseFps(jxl)),
      width(picture.width),
      height(picture.height),
      absRow(picture.row),
      absCol(picture.col),
      mu(mu_),
      useJXL(jxl) {}

std::unique_ptr<Player> newPlayer(Writer& w, std::mutex& mu, std::string url, bool useJXL, Picture picture) {
  return std::make_unique<Player>(w, mu, std::move(url), useJXL, picture);
}

Picture sixelPicture(int cellWidth, int cellHeight, int windowRows, bool notWholeCells) {
  constexpr int kWindowCols = 55;
  const int rows = std::max(windowRows, 1);
  if (cellWidth <= 0 || cellHeight <= 0) {
    cellWidth = 8;
    cellHeight = 16;
    notWholeCells = false;
  }
  // 64-bit: a terminal's answer may be any number.
  std::int64_t w = std::int64_t{kWindowCols} * cellWidth;
  std::int64_t h = std::int64_t{rows} * cellHeight;
  if (w > kMaxPictureWidth || h > kMaxPictureHeight) {
    // The smaller of the two scales, applied to both sides, keeps the shape.
    if (w * kMaxPictureHeight >= h * kMaxPictureWidth) {
      h = h * kMaxPictureWidth / w;
      w = kMaxPictureWidth;
    } else {
      w = w * kMaxPictureHeight / h;
      h = kMaxPictureHeight;
    }
  }
  Picture p;
  p.width = static_cast<int>(std::max<std::int64_t>(2, w & ~std::int64_t{1}));
  p.height = static_cast<int>(std::max<std::int64_t>(2, h & ~std::int64_t{1}));
  if (notWholeCells && p.width % cellWidth == 0 && p.width > 2) p.width -= 2;
  // What the picture leaves of the window is split as evenly as whole cells
  // allow; the cells the picture reaches into stay inside the window.
  auto offset = [](std::int64_t windowCells, std::int64_t cell, std::int64_t pixels) {
    const std::int64_t left = (windowCells * cell - pixels + cell) / (2 * cell);
    const std::int64_t used = (pixels + cell - 1) / cell;
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, std::max<std::int64_t>(0, windowCells - used)));
  };
  p.col += offset(kWindowCols, cellWidth, p.width);
  p.row += offset(rows, cellHeight, p.height);
  return p;
}

Picture jxlPicture(int windowRows) {
  Picture p;
  p.height = std::max(windowRows, 1) * 16;
  return p;
}

void Player::stop() { stopCh.raise(); }

void Player::noteShown(std::uint64_t epoch, std::size_t bytes) {
  const auto now = std::chrono::steady_clock::now();
  ++shown_;
  bytes_ += bytes;
  if (lastShown_ && lastEpoch_ == epoch) {
    span_ += now - *lastShown_;
    ++spanPictures_;
    spanBytes_ += bytes;
  }
  lastShown_ = now;
  lastEpoch_ = epoch;
}

void Player::logLine() const {
  if (shown_ == 0) return;
  const double secs = std::chrono::duration<double>(span_).count();
  if (secs <= 0) {
    vlog("player: line: %d pictures shown (%llu bytes), %d frames dropped", shown_,
         static_cast<unsigned long long>(bytes_), dropped_);
    return;
  }
  vlog("player: line: %.1f frames a second shown, %.0f bytes a second (%d pictures, %llu bytes, %d frames dropped)",
       spanPictures_ / secs, static_cast<double>(spanBytes_) / secs, shown_, static_cast<unsigned long long>(bytes_),
       dropped_);
}

Status Player::run() {
  Status st = runAttempts();
  logLine();
  return st;
}

Status Player::runAttempts() {
  constexpr int kAttempts = 5;
  // Seek keys closer together than this make one restart, at the last target.
  constexpr auto kSeekSettle = std::chrono::milliseconds(350);
  std::optional<double> resumeAt;  // where an attempt that lost its tools left off
  int attempt = 1;
  for (;;) {
    if (stopCh.raised()) return {};
    seekToken_ = control.seekToken();
    const auto snap = control.snapshot();
    startAt_ = resumeAt ? *resumeAt : snap.restartAt;
    startEpoch_ = snap.epoch;
    startSeeks_ = snap.seeks;
    AttemptResult r = attempt_ ? attempt_(*this) : (useJXL ? runOnceJXL(*this) : runOnceSixel(*this));
    if (stopCh.raised()) return {};
    if (r.restartAt) {
      if (control.snapshot().seeks != startSeeks_) {
        resumeAt.reset();
        for (std::uint64_t e = control.epoch(); control.waitForChange(e, kSeekSettle); e = control.epoch())
          if (stopCh.raised()) return {};
        vlog("player: seek to %.1f s", control.snapshot().restartAt);
      } else {
        resumeAt = *r.restartAt;
        vlog("player: the tools ended during a pause; starting again at %.1f s", *resumeAt);
      }
      attempt = 1;
      continue;
    }
    if (r.frames > 0 || !r.error) {
      if (r.error) return fail(*r.error);
      return {};
    }
    if (attempt == kAttempts) return fail(*r.error);
    if (r.error->kind == ErrorKind::permanent) {
      vlog("player: attempt %d/%d failed for good (%s)", attempt, kAttempts, quote(r.error->message).c_str());
      return fail(*r.error);
    }
    vlog("player: attempt %d/%d produced no frames (%s), retrying", attempt, kAttempts, r.error->message.c_str());
    ++attempt;
    if (stopCh.waitFor(retryPause_)) return {};
  }
}

Gate holdForControl(Player& p, std::uint64_t& epoch, bool& resumed) {
  // A sound that restarts its download after a change takes about as long
  // as yt-dlp takes to start; past this the picture goes on without it.
  constexpr auto kSoundWait = std::chrono::seconds(15);
  for (;;) {
    if (p.stopCh.raised()) return Gate::stop;
    if (p.seekToken().raised()) return Gate::seek;
    const auto snap = p.control.snapshot();
    // The seek token is raised only after the seek's state is in place: a
    // frame of the old stretch must not be shown (and reported) as if it were
    // at the seek's target in between.
    if (snap.seeks != p.startSeeks()) return Gate::seek;
    if (snap.epoch != epoch) {
      if (snap.paused) {
        p.control.waitWhilePaused();
        continue;
      }
      epoch = snap.epoch;
      resumed = true;
      continue;
    }
    if (epoch < p.metEpochs) return Gate::show;
    // The first frame of the start, or after a resume or a seek.
    const auto since = std::chrono::steady_clock::now();
    const auto met = p.control.meet(term::PlaybackControl::Party::picture, epoch, kSoundWait);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
    if (met == term::PlaybackControl::Meeting::changed) continue;
    p.metEpochs = epoch + 1;
    if (met == term::PlaybackControl::Meeting::met)
      vlog("player: going on with the sound after %lld ms", static_cast<long long>(waited.count()));
    else if (met == term::PlaybackControl::Meeting::late)
      vlog("player: the sound is not ready after %lld ms, going on without it", static_cast<long long>(waited.count()));
    return Gate::show;
  }
}

Turn awaitTurn(Player& p, std::uint64_t& epoch, bool& resumed, double frameAt, bool newest, bool& startClock,
               std::size_t bytes) {
  const double interval = 1.0 / p.fps;
  for (;;) {
    switch (holdForControl(p, epoch, resumed)) {
      case Gate::stop: return Turn::stop;
      case Gate::seek: return Turn::seek;
      case Gate::show: break;
    }
    auto clock = p.control.clockPosition();
    double lead = 0;
    if (clock && p.statusReports) {
      const bool sameEpoch = p.leadEpoch == epoch && p.leadFrameAt;
      lead = frameLead(p.control.expectedTransfer(bytes), frameAt, sameEpoch ? p.leadFrameAt : std::nullopt,
                       sameEpoch ? p.lead : 0, interval);
      *clock += lead;
    }
    const FrameStep step = chooseFrame(frameAt, clock, interval, !p.statusReports, newest);
    if (step.kind == FrameStep::drop) return Turn::drop;
    if (step.kind == FrameStep::wait) {
      p.control.waitForChange(epoch, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(step.seconds)));
      continue;
    }
    if (p.statusReports) {
      const auto flow = p.control.flow();
      const bool answered = flow.lastAnswer != std::chrono::steady_clock::time_point{};
      const int limit = pictureWindow(p.fps, answered ? std::optional(flow.lastRoundTrip) : std::nullopt);
      if (flow.unanswered >= limit) {
        const auto now = std::chrono::steady_clock::now();
        const auto silent = now - flow.oldestRequest;
        if (flow.lastAnswer != p.lostSince) p.lostAnswers = 0;  // an answer came since the last loss
        if (silent > std::max<std::chrono::steady_clock::duration>(p.statusSilence, 4 * flow.lastRoundTrip)) {
          const auto secs = static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(silent).count());
          p.lostSince = flow.lastAnswer;
          // A BBS may drop a reply now and then (one that shares a packet
          // with a telnet command); a terminal that stops answering
          // altogether is paced like one that never answered.
          if (++p.lostAnswers < 3) {
            vlog("player: no answer to a status request for %lld s; taken as lost", secs);
            p.control.forgetOldestRequest();
          } else {
            vlog("player: no answer to a status request for %lld s, three in a row; every frame goes out from now",
                 secs);
            p.statusReports = false;
          }
        } else {
          // Looked at again each second for the silence above; the frame's
          // time is asked anew once there is room.
          p.control.waitForAnswers(
              limit, std::min<std::chrono::steady_clock::duration>(p.statusSilence, std::chrono::seconds(1)));
        }
        continue;
      }
    }
    startClock = step.startClock;
    p.previousFrameAt = p.leadEpoch == epoch ? p.leadFrameAt : std::nullopt;
    p.leadEpoch = epoch;
    p.leadFrameAt = frameAt;
    p.lead = lead;
    return Turn::show;
  }
}

Turn awaitLanding(Player& p, std::uint64_t epoch, double frameAt, std::size_t bytes) {
  if (!p.statusReports) return Turn::show;
  for (;;) {
    if (p.stopCh.raised()) return Turn::stop;
    if (p.seekToken().raised()) return Turn::seek;
    const auto clock = p.control.clockPosition();
    const auto transfer = p.control.expectedTransfer(bytes);
    // Before the clock runs in this epoch the picture starts it.
    if (!clock || !transfer) return Turn::show;
    const double lead = std::min(p.lead, std::clamp(*transfer, 0.0, kMaxLead));
    double landBy = frameAt;
    if (p.previousFrameAt) {
      const double own = static_cast<double>(bytes) * p.control.line().secondsPerByte;
      landBy = std::min(landBy, *p.previousFrameAt + std::max(0.5, own));
    }
    const double early = landBy - (*clock + lead);
    if (early <= 0.001) return Turn::show;
    if (p.control.waitForChange(epoch, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>(early)))) {
      if (p.stopCh.raised()) return Turn::stop;
      if (p.seekToken().raised()) return Turn::seek;
      return Turn::show;
    }
  }
}

Result<std::size_t> sendPicture(Player& p, std::uint64_t epoch, double frameAt, bool startClock, std::string& picture) {
  if (startClock) p.control.startClock(epoch, frameAt);
  if (p.statusReports) {
    const std::size_t bytes = picture.size();
    picture += "\033[5n";
    p.control.statusRequested(bytes);
  }
  auto wrote = p.w.write({reinterpret_cast<const std::uint8_t*>(picture.data()), picture.size()});
  if (wrote) p.noteShown(epoch, picture.size());
  return wrote;
}

namespace {
// The process's exit status once it ends within d, else nothing.
std::optional<platform::ExitStatus> exitWithin(const std::shared_ptr<platform::Process>& proc,
                                               std::chrono::steady_clock::duration d) {
  auto done = std::make_shared<term::StopSignal>();
  auto status = std::make_shared<platform::ExitStatus>();
  std::thread([proc, done, status] {
    *status = proc->wait();
    done->raise();
  }).detach();
  if (!done->waitFor(d)) return std::nullopt;
  return *status;
}
}  // namespace

bool lostDuringPause(Player& p, platform::Process& ffmpeg, const std::shared_ptr<platform::Process>& ytdlp,
                     bool readFailed, double position) {
  if (readFailed) return true;
  if (auto d = p.control.snapshot().duration) return position < *d - 2;
  // ffmpeg's output ended: it is ending; yt-dlp has ended or loses its pipe.
  if (!ffmpeg.wait().success()) return true;
  auto yt = exitWithin(ytdlp, std::chrono::seconds(5));
  return !yt || !yt->success();
}

std::vector<std::string> withStartAt(std::vector<std::string> args, double startAt) {
  auto extra = proc::ytdlpStartAtArgs(startAt);
  args.insert(args.end() - (args.empty() ? 0 : 1), extra.begin(), extra.end());
  return args;
}

}  // namespace vidlark::video
