#include "video/player.h"

#include <algorithm>
#include <cstdint>

#include "base/text.h"
#include "platform/log.h"
#include "platform/paths.h"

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

Picture sixelPicture(int cellWidth, int cellHeight, int windowRows) {
  constexpr int kWindowCols = 55;
  if (cellWidth <= 0 || cellHeight <= 0) {
    cellWidth = 8;
    cellHeight = 16;
  }
  // 64-bit: a terminal's answer may be any number.
  std::int64_t w = std::int64_t{kWindowCols} * cellWidth;
  std::int64_t h = std::int64_t{std::max(windowRows, 1)} * cellHeight;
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
  return p;
}

Picture jxlPicture(int windowRows) {
  Picture p;
  p.height = std::max(windowRows, 1) * 16;
  return p;
}

void Player::stop() { stopCh.raise(); }

Status Player::run() {
  constexpr int kAttempts = 5;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (stopCh.raised()) return {};
    AttemptResult r = attempt_ ? attempt_(*this) : (useJXL ? runOnceJXL(*this) : runOnceSixel(*this));
    if (r.frames > 0 || !r.error) {
      if (r.error) return fail(*r.error);
      return {};
    }
    if (attempt == kAttempts) return fail(*r.error);
    vlog("player: attempt %d/%d produced no frames (%s), retrying", attempt, kAttempts, r.error->message.c_str());
    if (stopCh.waitFor(retryPause_)) return {};
  }
  return {};
}

}  // namespace vidlark::video
