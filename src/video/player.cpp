#include "video/player.h"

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

Player::Player(Writer& w_, std::mutex& mu_, std::string url, bool jxl)
    : w(w_), ytURL(std::move(url)), fps(chooseFps(jxl)), mu(mu_), useJXL(jxl) {}

std::unique_ptr<Player> newPlayer(Writer& w, std::mutex& mu, std::string url, bool useJXL) {
  return std::make_unique<Player>(w, mu, std::move(url), useJXL);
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
