// One playback of one video: pipeline attempts until one shows frames or five
// have failed, stoppable from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "platform/process.h"
#include "term/playback_control.h"
#include "term/stop_signal.h"

namespace vidlark::video {

/// What one pipeline attempt did: frames written (a frame whose write failed
/// counts) and its error, if any. restartAt: the attempt ended to be followed
/// by a fresh one from that position (seconds), because of a seek or because
/// its tools died during a pause; the error is then ignored.
struct AttemptResult {
  int frames = 0;
  std::optional<Error> error;
  std::optional<double> restartAt;

  AttemptResult() = default;
  AttemptResult(int f, std::optional<Error> e = std::nullopt, std::optional<double> at = std::nullopt)
      : frames(f), error(std::move(e)), restartAt(at) {}
};

class Player;
using Attempt = std::function<AttemptResult(Player&)>;

/// The picture's size in pixels and its top-left cell (1-based) on the TV.
struct Picture {
  int width = 440;
  int height = 320;
  int row = 3;
  int col = 9;
  bool operator==(const Picture&) const = default;
};

/// The largest sixel picture: the window of cells up to 16 x 32 pixels (2 x
/// 440 x 320). A frame's bytes grow with its pixels: at 5 frames a second the
/// benchmark pictures take 0.3-0.7 MB/s at 440 x 320 and about four times
/// that here; a line that cannot carry them gets fewer frames. A larger font
/// gets a picture of the window's shape at this size, centred in the window.
inline constexpr int kMaxPictureWidth = 880;
inline constexpr int kMaxPictureHeight = 640;

/// The sixel picture for a terminal whose cells are cellWidth x cellHeight
/// pixels (0 or less: unknown) and a screen window of windowRows rows: 55
/// cells by windowRows cells, each side rounded down to even; with either
/// cell side unknown, 8 x 16-pixel cells (440 x 320 for 20 rows); scaled down
/// to fit kMaxPictureWidth x kMaxPictureHeight and then centred in the window
/// by whole cells. notWholeCells (known cells only): a width that fills a
/// whole number of cells is made 2 pixels narrower, because konsole erases
/// the text column beside such an image, the window's edge here.
Picture sixelPicture(int cellWidth, int cellHeight, int windowRows, bool notWholeCells = false);
/// The JPEG XL picture: SyncTERM places it by 8 x 16-pixel cells, so it is
/// 440 pixels wide and 16 pixels per window row high.
Picture jxlPicture(int windowRows);

class Player {
 public:
  /// Fields are fixed at creation; only the stop signal changes.
  Player(Writer& w, std::mutex& mu, std::string url, bool useJXL, Picture picture = {});
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  Writer& w;             ///< the caller's terminal; written only while holding mu
  const std::string ytURL;
  const int fps;         ///< frames per second, at least 1
  const int width;        ///< pixels
  const int height;       ///< pixels
  const int colors = 32;  ///< the encoder's colour count: a palette of colors - 1
  const int absRow;       ///< 1-based cell row of the picture's top left
  const int absCol;       ///< 1-based cell column of the picture's top left
  std::mutex& mu;        ///< the door's output lock, held for each frame written
  term::StopSignal stopCh;
  const bool useJXL;
  /// Pause, seek and position of this playback; its stop signal is stopCh.
  term::PlaybackControl control{stopCh};

  /// Where the running attempt starts (seconds into the video), the epoch of
  /// control it started in, and the seek token it took before both: set by
  /// run() before each attempt.
  double startAt() const { return startAt_; }
  std::uint64_t startEpoch() const { return startEpoch_; }
  /// The control's seek count when the running attempt started.
  std::uint64_t startSeeks() const { return startSeeks_; }
  const term::StopToken& seekToken() const { return seekToken_; }
  /// One past the last epoch whose first frame has met the sound
  /// (holdForControl); 0: none yet.
  std::uint64_t metEpochs = 0;
  /// The caller's terminal answered the status request at start-up: each
  /// picture is followed by one, the answers bound how many pictures are on
  /// the way, and frames the line cannot carry in time are dropped. Set
  /// before run(); cleared when the terminal stops answering.
  bool statusReports = false;

  /// The line's account, for the log line at the end of run(): a picture of
  /// bytes shown in epoch, a frame dropped.
  void noteShown(std::uint64_t epoch, std::size_t bytes);
  void noteDropped() { ++dropped_; }

  /// Plays: up to five attempts with stop-aware pauses between them. Returns
  /// no error after a stop or after an attempt that showed frames and ended
  /// cleanly; otherwise the last attempt's error. An attempt that asks for a
  /// restart (a seek, tools lost during a pause) is followed by a fresh set
  /// of five; after a seek, once the keys have been still for a moment, so
  /// that a run of seek keys starts one pipeline, at the last target.
  Status run();
  /// Raises the stop signal; safe any number of times from any thread.
  void stop();

  /// Test seams: the attempt run by run() (default: the sixel or JPEG XL
  /// pipeline by useJXL) and the pause between attempts (default 2 s).
  void setAttempt(Attempt a) { attempt_ = std::move(a); }
  void setRetryPause(std::chrono::milliseconds d) { retryPause_ = d; }
  /// How long a terminal that answered status requests may leave one
  /// unanswered before its answer counts as lost (default 10 s, or four
  /// times its last answer's delay when that is longer). Three lost in a row
  /// and the pictures go out without requests.
  std::chrono::milliseconds statusSilence{10000};
  /// Answers taken as lost since the last one that came, and when that was.
  int lostAnswers = 0;
  std::chrono::steady_clock::time_point lostSince{};
  /// The frame last chosen to be shown: its epoch, its position (seconds
  /// into the video) and how far ahead of the clock it was chosen (frameLead);
  /// and the position of the one shown before it in that epoch.
  std::uint64_t leadEpoch = 0;
  std::optional<double> leadFrameAt;
  double lead = 0;
  std::optional<double> previousFrameAt;

 private:
  Attempt attempt_;
  std::chrono::milliseconds retryPause_{2000};
  double startAt_ = 0;
  std::uint64_t startEpoch_ = 0;
  std::uint64_t startSeeks_ = 0;
  term::StopToken seekToken_;
  // The line's account: pictures and bytes shown, frames dropped, and the
  // wall time between consecutive pictures of one epoch with the pictures
  // and bytes that time carried.
  int shown_ = 0;
  int dropped_ = 0;
  std::uint64_t bytes_ = 0;
  std::chrono::steady_clock::duration span_{};
  int spanPictures_ = 0;
  std::uint64_t spanBytes_ = 0;
  std::uint64_t lastEpoch_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastShown_;
  void logLine() const;
  Status runAttempts();
};

/// The player of one playback, with an unraised stop signal.
std::unique_ptr<Player> newPlayer(Writer& w, std::mutex& mu, std::string url, bool useJXL, Picture picture = {});

/// The positive integer in the environment variable name, else def; an
/// unusable value (not a whole positive decimal) is logged.
int fpsEnvOverride(const char* name, int def);

/// What a pipeline does with the frame it has just read.
enum class Gate { show, stop, seek };

/// The pipelines' step between reading a frame and showing it: holds while
/// the playback is paused (the tools then block on their full pipes), and
/// once it resumes adopts the new epoch into epoch and sets resumed. The
/// first frame of an epoch after the start waits (up to 15 s) for the sound
/// to be ready too. Returns stop or seek when either came (meanwhile or
/// earlier in the attempt).
Gate holdForControl(Player& p, std::uint64_t& epoch, bool& resumed);

/// What a pipeline does with the frame it has read.
enum class Turn { show, drop, stop, seek };

/// Everything between reading the frame at frameAt (seconds into the video)
/// and showing it: holdForControl, then the frame's time by the playback
/// clock where the picture is expected to land (chooseFrame at the clock
/// plus frameLead of the line's expected transfer; newest: no later frame
/// was ready when it was read), then, for a terminal that answers status
/// requests, room for it among the pictures on the way. Says show (startClock: the clock is to start at this
/// frame), drop, stop or seek.
/// bytes: the picture's size when known before it is made (0: as large as
/// recent ones).
Turn awaitTurn(Player& p, std::uint64_t& epoch, bool& resumed, double frameAt, bool newest, bool& startClock,
               std::size_t bytes = 0);

/// After awaitTurn chose the frame at frameAt in epoch for a picture whose
/// size (bytes) was not known then: waits while the picture, smaller than
/// the recent ones it was chosen by, would reach the terminal before the
/// frame's time, but never so long that the picture before it stays on
/// screen past its own moment plus this one's transfer (or half a second).
/// Returns stop or seek when either comes meanwhile, else show (also when a
/// pause comes: the picture goes out as it would have a moment before).
Turn awaitLanding(Player& p, std::uint64_t epoch, double frameAt, std::size_t bytes);

/// Writes picture (whole, a status request appended when the terminal
/// answers them) to the caller's terminal, starting the clock at frameAt
/// first when startClock. The caller holds p.mu.
Result<std::size_t> sendPicture(Player& p, std::uint64_t epoch, double frameAt, bool startClock, std::string& picture);

/// Whether an attempt whose read ended (readFailed: with an error, else at
/// the end of ffmpeg's output) after a pause lost its tools rather than
/// reached the video's end: the read failed, a tool failed, or the duration
/// is known and position lies more than two seconds before it. Waits up to a
/// few seconds for the tools to end.
bool lostDuringPause(Player& p, platform::Process& ffmpeg, const std::shared_ptr<platform::Process>& ytdlp,
                     bool readFailed, double position);

/// The yt-dlp arguments of an attempt that starts at startAt seconds: the
/// start-at options before the URL from half a second on.
std::vector<std::string> withStartAt(std::vector<std::string> args, double startAt);

/// One attempt of the sixel pipeline (yt-dlp | ffmpeg | encoder).
AttemptResult runOnceSixel(Player& p);
/// One attempt of the JPEG XL pipeline.
AttemptResult runOnceJXL(Player& p);

}  // namespace vidlark::video
