// One playback of one video: pipeline attempts until one shows frames or five
// have failed, stoppable from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/io.h"
#include "term/stop_signal.h"

namespace vidlark::video {

/// What one pipeline attempt did: frames written (a frame whose write failed
/// counts) and its error, if any.
struct AttemptResult {
  int frames = 0;
  std::optional<Error> error;
};

class Player;
using Attempt = std::function<AttemptResult(Player&)>;

class Player {
 public:
  /// Fields are fixed at creation; only the stop signal changes.
  Player(Writer& w, std::mutex& mu, std::string url, bool useJXL);
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  Writer& w;             ///< the caller's terminal; written only while holding mu
  const std::string ytURL;
  const int fps;         ///< frames per second, at least 1
  const int width = 440;   ///< pixels
  const int height = 320;  ///< pixels
  const int colors = 32;   ///< the encoder's colour count: a palette of colors - 1
  const int absRow = 3;    ///< 1-based cell row of the picture's top left
  const int absCol = 9;    ///< 1-based cell column of the picture's top left
  std::mutex& mu;        ///< the door's output lock, held for each frame written
  term::StopSignal stopCh;
  const bool useJXL;

  /// Plays: up to five attempts with stop-aware pauses between them. Returns
  /// no error after a stop or after an attempt that showed frames and ended
  /// cleanly; otherwise the last attempt's error.
  Status run();
  /// Raises the stop signal; safe any number of times from any thread.
  void stop();

  /// Test seams: the attempt run by run() (default: the sixel or JPEG XL
  /// pipeline by useJXL) and the pause between attempts (default 2 s).
  void setAttempt(Attempt a) { attempt_ = std::move(a); }
  void setRetryPause(std::chrono::milliseconds d) { retryPause_ = d; }

 private:
  Attempt attempt_;
  std::chrono::milliseconds retryPause_{2000};
};

/// The player of one playback, with an unraised stop signal.
std::unique_ptr<Player> newPlayer(Writer& w, std::mutex& mu, std::string url, bool useJXL);

/// The positive integer in the environment variable name, else def; an
/// unusable value (not a whole positive decimal) is logged.
int fpsEnvOverride(const char* name, int def);

/// One attempt of the sixel pipeline (yt-dlp | ffmpeg | encoder).
AttemptResult runOnceSixel(Player& p);
/// One attempt of the JPEG XL pipeline.
AttemptResult runOnceJXL(Player& p);

}  // namespace vidlark::video
