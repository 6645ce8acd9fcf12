// The browser audio server: a small HTTP server that streams a registered
// video's sound as MP3 to whoever opens its link, starting where the video on
// the terminal has got to. For terminals without audio of their own.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace vidlark::audio {

class AudioServer;

/// Listens on VIDLARK_AUDIO_PORT (default 18080) at VIDLARK_AUDIO_BIND (an
/// IP address; unset or empty: all interfaces), or on any free port there
/// when that port is busy or not a port, sets audioBaseURL and serves in the
/// background until stopAudioServer or the process ends. Never fails: with
/// VIDLARK_AUDIO_PORT=off, a VIDLARK_AUDIO_BIND that is not an IP address, or
/// no port to be had, the feature stays off (audioBaseURL empty). Every
/// outcome is logged, with the port actually used. Call once at start-up,
/// before any other thread reads audioBaseURL; later calls do nothing.
void startAudioServer();

/// The listening startAudioServer does, for any number of servers: portSetting
/// and bindSetting as VIDLARK_AUDIO_PORT and VIDLARK_AUDIO_BIND hold them
/// (empty when unset). Null when off or when no port could be had; every
/// outcome is logged.
std::unique_ptr<AudioServer> openAudioServer(const std::string& portSetting, const std::string& bindSetting);

/// Stops the server startAudioServer started: every stream ended (its tools
/// killed and handed to background reaping, its working directory removed),
/// every connection closed, the network thread joined. For the door's end,
/// once no playback runs; later calls, and calls without a server, do nothing.
void stopAudioServer();

/// "http://<VIDLARK_HOSTNAME or localhost>:<port>/a/" once the server listens,
/// else empty.
const std::string& audioBaseURL();

/// One listener and its network thread. GET /a/<token> streams the
/// registered video's sound (with the token's playback control: from the
/// video's position, holding while paused, going on from the new position
/// after a resume or a seek on the same connection); HEAD gets the same head
/// and no body; every other path gets 404. At most 4 streams run at once, each on a thread of its own
/// (more get 503). Every other connection waits on the network thread: at most
/// 32 of them, 8 from one address; a new connection over the address's share
/// closes that address's longest waiting one, and one over the pool's bound
/// the longest waiting one among the addresses holding the most. A waiting
/// connection that sends no complete request head within 5 seconds of
/// opening or of its previous answer is closed. Requests not served (404,
/// 500, 503, heads malformed, late or crowded out) are logged only as counts
/// per address, a line for each of up to 8 addresses a minute; so are the
/// streams past the 30th of a minute, which log no lines of their own.
class AudioServer {
 public:
  /// Listens at portText (a decimal port; "0" lets the system choose) on
  /// bindAddress (a numeric IPv4 or IPv6 address), or on all interfaces when
  /// that is empty. The error is the listen failure.
  static Result<std::unique_ptr<AudioServer>> listen(const std::string& portText, const std::string& bindAddress = "");
  /// Stops accepting, closes every connection and ends every stream.
  ~AudioServer();
  AudioServer(const AudioServer&) = delete;
  AudioServer& operator=(const AudioServer&) = delete;

  int port() const;

 private:
  struct Impl;
  explicit AudioServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// Revokes token (later requests for it get 404) and ends every stream serving
/// it: its yt-dlp and ffmpeg are killed and its connection is closed. For the
/// end of the playback the token was made for; an unknown token is ignored.
/// Once it has returned no stream touches the token's control again.
void endAudioLink(const std::string& token);

/// Test seams, for every server: the request-head deadline (default 5 s),
/// the interval of the summary (default 1 min), and how many streams an
/// interval logs lines of their own for (default 30).
void setAudioRequestTimeout(std::chrono::milliseconds d);
void setAudioSummaryInterval(std::chrono::milliseconds d);
void setAudioStreamsLogged(int n);

/// yt-dlp's arguments (without the program) for the browser download of url,
/// starting startAt seconds in (proc::ytdlpStartAtArgs, before the URL).
std::vector<std::string> browserYtdlpArgs(const std::string& url, double startAt = 0);
/// ffmpeg's arguments (without the program): 128 kbit/s MP3 on standard
/// output, starting elapsed into the stream ("-ss" only when elapsed > 0);
/// continued: the frames follow others in the same answer, so no ID3 tag and
/// no Xing header go first.
std::vector<std::string> browserFfmpegArgs(std::chrono::nanoseconds elapsed, bool continued = false);

}  // namespace vidlark::audio
