// The sound of one playback for SyncTERM's own audio player: yt-dlp | ffmpeg
// cut into short self-contained files, each sent as a base64 blob into one of
// eight sample slots and queued on channel 2, about two segments ahead of
// real time.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "audio/codec.h"
#include "base/io.h"
#include "term/stop_signal.h"

namespace vidlark::audio {

class AudioStreamer {
 public:
  /// w, mu and stop are borrowed and must outlive run(). mu is the door's
  /// output lock, held for every write made here; stop is the player's stop
  /// signal, only watched here.
  AudioStreamer(Writer& w, std::mutex& mu, std::string ytURL, AudioCodec codec, const term::StopSignal& stop);
  AudioStreamer(const AudioStreamer&) = delete;
  AudioStreamer& operator=(const AudioStreamer&) = delete;

  /// Streams until the stop signal, the end of the audio, or five attempts
  /// that sent nothing; then writes the channel's Flush. Returns at once, and
  /// writes nothing, for the empty codec. Failures go to the log only.
  void run();

  struct AttemptResult {
    int chunks = 0;        ///< segments sent
    bool stopped = false;  ///< ended by the stop signal (not by the end of the audio or a failure)
  };
  /// One attempt in its own temporary directory, which is gone (with every
  /// segment file) when this returns; the tools are killed and reaped.
  AttemptResult runOnce();

  /// Test seam: the pause between attempts (default 2 s), cut short by stop.
  void setRetryPause(std::chrono::milliseconds d) { retryPause_ = d; }

 private:
  Writer& w_;
  std::mutex& mu_;
  const std::string ytURL_;
  const AudioCodec codec_;
  const term::StopSignal& stop_;
  std::chrono::milliseconds retryPause_{2000};
};

/// yt-dlp's arguments (without the program) for the streamer's download of url.
std::vector<std::string> streamerYtdlpArgs(const std::string& url);
/// ffmpeg's arguments (without the program) that cut its input into files
/// named by pattern (a "%05d" left for ffmpeg) in codec's encoding.
std::vector<std::string> streamerFfmpegArgs(const AudioCodec& codec, const std::string& pattern);

}  // namespace vidlark::audio
