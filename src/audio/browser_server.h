// The browser audio server: a small HTTP server on all interfaces that streams
// a registered video's sound as MP3 to whoever opens its link, starting where
// the video on the terminal has got to. For terminals without audio of their
// own.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace vidlark::audio {

/// Listens on VIDLARK_AUDIO_PORT (default 18080), or on any free port when
/// that fails, sets audioBaseURL and serves in the background until the
/// process ends. Never fails: when no port can be had the feature stays off
/// (audioBaseURL empty) and one line is logged. Call once at start-up, before
/// any other thread reads audioBaseURL; later calls do nothing.
void startAudioServer();

/// "http://<VIDLARK_HOSTNAME or localhost>:<port>/a/" once the server listens,
/// else empty.
const std::string& audioBaseURL();

/// One listener and its accept task. GET /a/<token> streams the registered
/// video's sound; every other path gets 404. Each connection is served by a
/// thread of its own. At most 4 streams run at once (more get 503) and 32
/// connections are open (more are answered 503 and closed); a connection
/// that sends no complete request head within 15 seconds of opening or of
/// its previous answer is closed.
class AudioServer {
 public:
  /// Listens on all interfaces at portText (a decimal port; "0" lets the
  /// system choose). The error is the listen failure.
  static Result<std::unique_ptr<AudioServer>> listen(const std::string& portText);
  /// Stops accepting. Requests in progress run on to their end.
  ~AudioServer();
  AudioServer(const AudioServer&) = delete;
  AudioServer& operator=(const AudioServer&) = delete;

  int port() const;

 private:
  struct Impl;
  explicit AudioServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// Test seam: the request-head deadline (default 15 s), for every server.
void setAudioRequestTimeout(std::chrono::milliseconds d);

/// yt-dlp's arguments (without the program) for the browser download of url.
std::vector<std::string> browserYtdlpArgs(const std::string& url);
/// ffmpeg's arguments (without the program): 128 kbit/s MP3 on standard
/// output, starting elapsed into the stream ("-ss" only when elapsed > 0).
std::vector<std::string> browserFfmpegArgs(std::chrono::nanoseconds elapsed);

}  // namespace vidlark::audio
