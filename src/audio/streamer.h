// The sound of one playback for SyncTERM's own audio player: yt-dlp | ffmpeg
// cut into short self-contained files, each sent as a base64 blob into one of
// eight sample slots and queued on channel 2, about two segments ahead of
// real time. ffmpeg is held a few segments ahead of the sending, so the work
// directory stays small for any length. With a playback control the sound
// follows the caller's pause and seek: a pause flushes the channel and ends
// the tools, a resume or a seek starts a fresh download at the video's
// position.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "audio/codec.h"
#include "audio/volume.h"
#include "base/io.h"
#include "term/playback_control.h"
#include "term/stop_signal.h"

namespace vidlark::audio {

class AudioStreamer {
 public:
  /// w, mu, stop and control are borrowed and must outlive run(). mu is the
  /// door's output lock, held for every write made here; stop is the
  /// player's stop signal, only watched here; control (may be null: no pause
  /// or seek) is read and waited on, and the sound meets the picture there
  /// after each change.
  AudioStreamer(Writer& w, std::mutex& mu, std::string ytURL, AudioCodec codec, const term::StopSignal& stop,
                term::PlaybackControl* control = nullptr);
  AudioStreamer(const AudioStreamer&) = delete;
  AudioStreamer& operator=(const AudioStreamer&) = delete;

  /// Sets the channel's level (volume()), then streams until the stop
  /// signal, the end of the audio, or five attempts that sent nothing; then
  /// writes the channel's Flush, unless sound was queued and no key ended
  /// the playback (with a control: its ended() is none; without one: the
  /// stop was not raised): the queued sound then plays out. Returns at once,
  /// and writes nothing, for the empty codec. Failures go to the log only.
  ///
  /// With a control, the end of the audio or five failures end only the
  /// current stretch: the streamer waits for the next pause, resume or seek,
  /// and only the stop signal ends run(). At a pause or a seek the queued
  /// sound is flushed at once; while paused nothing runs and nothing is
  /// written; a resume or a seek starts new attempts at the control's
  /// position, each stretch with five attempts of its own. The first segment
  /// of a stretch after a change waits (up to 15 s) for the picture's first
  /// frame, so the two go on together.
  void run();

  /// A sound key from the caller (any thread): changes the level and sends
  /// it at once. Ignored for the empty codec.
  void soundKey(term::SoundKey k);
  /// The level the channel is set to (the file's own, 0 dB, until a key).
  ChannelVolume volume() const;

  struct AttemptResult {
    int chunks = 0;        ///< segments sent
    bool stopped = false;  ///< ended by the stop signal (not by the end of the audio or a failure)
    bool changed = false;  ///< ended by the change token (a pause, resume or seek), not by the stop
  };
  /// One attempt in its own temporary directory, which is gone (with every
  /// segment file) when this returns; the tools are killed and reaped. The
  /// download starts startAt seconds into the video; change, when raised,
  /// ends the attempt as the stop signal would. epoch: the control's epoch
  /// the attempt plays in.
  AttemptResult runOnce(double startAt = 0, const term::StopToken& change = {}, std::uint64_t epoch = 0);

  /// Test seam: the pause between attempts (default 2 s), cut short by stop.
  void setRetryPause(std::chrono::milliseconds d) { retryPause_ = d; }
  /// Test seam: how long the control must stay unchanged after a change
  /// before new tools start (default 300 ms), so a held arrow key does not
  /// start a download per repeat.
  void setSettle(std::chrono::milliseconds d) { settle_ = d; }

 private:
  Writer& w_;
  std::mutex& mu_;
  const std::string ytURL_;
  const AudioCodec codec_;
  const term::StopSignal& stop_;
  term::PlaybackControl* const control_;
  std::chrono::milliseconds retryPause_{2000};
  std::chrono::milliseconds settle_{300};

  mutable std::mutex volumeMu_;
  ChannelVolume volume_;

  void flush();
  void sendVolume(const ChannelVolume& v);
};

/// yt-dlp's arguments (without the program) for the streamer's download of
/// url, starting startAt seconds in (proc::ytdlpStartAtArgs, before the URL).
std::vector<std::string> streamerYtdlpArgs(const std::string& url, double startAt = 0);
/// ffmpeg's arguments (without the program) that cut its input into files
/// named by pattern (a "%05d" left for ffmpeg) in codec's encoding.
std::vector<std::string> streamerFfmpegArgs(const AudioCodec& codec, const std::string& pattern);

}  // namespace vidlark::audio
