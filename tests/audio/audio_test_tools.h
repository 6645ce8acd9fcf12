// Real tools for the sound tests: clips made by ffmpeg, a stand-in yt-dlp
// script, an ffmpeg wrapper that records its arguments, ffprobe, and a local
// HTTP server with a DASH manifest for the real yt-dlp.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "proc/tools.h"
#include "test_util.h"

namespace vidlark::audio::testtools {

inline std::string realTool(const char* name) { return platform::lookPath(name).value_or(name); }

/// Runs argv to its end; fails the test when it does not succeed.
inline std::string mustRun(const std::vector<std::string>& argv) {
  auto r = platform::runToEnd(argv);
  EXPECT_TRUE(r) << argv[0];
  if (!r) return "";
  EXPECT_TRUE(r->status.success()) << argv[0] << ": " << r->err;
  return r->out;
}

/// An audio-only Matroska clip of a 440 Hz tone, as a download of "bestaudio"
/// would give ffmpeg.
inline void makeClip(const std::string& path, double seconds) {
  mustRun({realTool("ffmpeg"), "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
           "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds), "-c:a", "aac", "-f",
           "matroska", path});
}

/// A clip whose tone rises steadily, 200 Hz at its start and 100 Hz more each
/// second (44.1 kHz PCM in Matroska), so the pitch of any piece of its sound
/// tells where in the clip that piece began.
inline void makeChirp(const std::string& path, double seconds) {
  mustRun({realTool("ffmpeg"), "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
           "aevalsrc=sin(2*PI*(200*t+50*t*t)):s=44100:d=" + std::to_string(seconds), "-c:a", "pcm_s16le", "-f",
           "matroska", path});
}

/// Where in a chirp clip (seconds) the sound of file begins, from the pitch
/// of its quarter second after skip seconds (past an MP3 decoder's priming
/// or a frame cut at a restart); nullopt when the file has too little sound.
inline std::optional<double> chirpStart(const std::string& file, double skip = 0) {
  auto r = platform::runToEnd({realTool("ffmpeg"), "-hide_banner", "-loglevel", "error", "-i", file, "-f", "s16le",
                               "-ac", "1", "-ar", "44100", "pipe:1"});
  if (!r || !r->status.success()) return std::nullopt;
  constexpr int kRate = 44100;
  constexpr double kWindow = 0.25;
  const std::size_t first = static_cast<std::size_t>(skip * kRate), count = static_cast<std::size_t>(kWindow * kRate);
  if (r->out.size() < 2 * (first + count)) return std::nullopt;
  auto sample = [&](std::size_t i) {
    return static_cast<std::int16_t>(static_cast<std::uint8_t>(r->out[2 * i]) |
                                     (static_cast<std::uint8_t>(r->out[2 * i + 1]) << 8));
  };
  int crossings = 0;
  for (std::size_t i = first + 1; i < first + count; ++i) crossings += (sample(i - 1) < 0) != (sample(i) < 0);
  // Two crossings a period; the mean pitch is the pitch at the window's middle.
  const double hz = crossings / (2 * kWindow);
  return (hz - 200) / 100 - skip - kWindow / 2;
}

/// A stand-in yt-dlp body that prints file from where "--download-sections
/// *S-E" asks (from its start without it), in real time when realTime.
inline std::string seekingYtdlpBody(const std::string& file, bool realTime) {
  return "from=0\ntake=\nfor a in \"$@\"; do\n  if [ -n \"$take\" ]; then from=${a#?}; from=${from%%-*}; take=; fi\n"
         "  [ \"$a\" = --download-sections ] && take=1\ndone\nexec '" +
         realTool("ffmpeg") + "' -hide_banner -loglevel error " + (realTime ? "-re " : "") +
         "-ss \"$from\" -i '" + file + "' -c:a pcm_s16le -f matroska -";
}

/// What ffprobe says about a file: "format_name", "duration" and, for the
/// first stream, "codec_name", "sample_rate", "channels", "bit_rate".
inline std::map<std::string, std::string> probe(const std::string& path) {
  auto r = platform::runToEnd({realTool("ffprobe"), "-v", "error", "-select_streams", "a:0", "-show_entries",
                               "format=format_name,duration:stream=codec_name,sample_rate,channels,bit_rate", "-of",
                               "default=noprint_wrappers=1", path});
  std::map<std::string, std::string> out;
  if (!r || !r->status.success()) return out;
  std::string line;
  for (char c : r->out + "\n") {
    if (c != '\n') {
      line += c;
      continue;
    }
    auto eq = line.find('=');
    if (eq != std::string::npos && !out.count(line.substr(0, eq))) out[line.substr(0, eq)] = line.substr(eq + 1);
    line.clear();
  }
  return out;
}

/// Standard-alphabet base64 with padding; nullopt for anything else.
inline std::optional<std::string> decodeBase64(std::string_view s) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (s.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i + k];
      if (c == '=' && i + 4 == s.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else {
        if (pad > 0) return std::nullopt;
        v[k] = value(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

/// Polls pred every 20 ms until it holds or the (generous) deadline passes.
inline bool eventually(const std::function<bool()>& pred, std::chrono::seconds deadline = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

/// Whether the process with this id is gone (reaped) on this Linux machine.
inline bool processGone(const std::string& pid) {
  return !pid.empty() && !std::filesystem::exists("/proc/" + pid);
}

/// Stand-in tools for one test: a yt-dlp script whose body the test writes and
/// an ffmpeg wrapper that records its arguments and then becomes the real
/// ffmpeg. Both record their argument vectors (NUL-separated) and yt-dlp its
/// runs and process id. Installed as the door's tool paths while alive.
class StandInTools {
 public:
  StandInTools() {
    oldYtdlp_ = proc::ytdlpPath();
    oldFfmpeg_ = proc::ffmpegPath();
    writeScript(ffmpegPath(), "printf '%s\\0' \"$@\" > '" + dir_.file("ffmpeg.argv") + "'\nexec '" +
                                  realTool("ffmpeg") + "' \"$@\"\n");
    setYtdlpBody("exit 0");
    proc::setToolPaths(ytdlpPath(), ffmpegPath());
  }
  ~StandInTools() { proc::setToolPaths(oldYtdlp_, oldFfmpeg_); }
  StandInTools(const StandInTools&) = delete;
  StandInTools& operator=(const StandInTools&) = delete;

  /// Shell text run by yt-dlp after it has recorded its run.
  void setYtdlpBody(const std::string& body) {
    writeScript(ytdlpPath(), "printf '%s\\0' \"$@\" > '" + dir_.file("ytdlp.argv") + "'\necho $$ > '" +
                                 dir_.file("ytdlp.pid") + "'\necho run >> '" + dir_.file("ytdlp.runs") + "'\n" + body +
                                 "\n");
  }
  /// yt-dlp prints the file and ends.
  void ytdlpCats(const std::string& file) { setYtdlpBody("exec cat '" + file + "'"); }

  std::string ytdlpPath() const { return dir_.file("yt-dlp"); }
  std::string ffmpegPath() const { return dir_.file("ffmpeg"); }
  std::vector<std::string> ytdlpArgs() const { return readArgs("ytdlp.argv"); }
  std::vector<std::string> ffmpegArgs() const { return readArgs("ffmpeg.argv"); }
  std::string ytdlpPid() const {
    auto s = platform::readFile(dir_.file("ytdlp.pid"));
    return s ? std::string(trimSpace(*s)) : "";
  }
  int ytdlpRuns() const {
    std::ifstream in(dir_.file("ytdlp.runs"));
    int n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
  }
  const testing::TempDir& dir() const { return dir_; }

 private:
  static void writeScript(const std::string& path, const std::string& body) {
    std::string tmp = path + ".new";
    std::ofstream(tmp) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(tmp, std::filesystem::perms::owner_all);
    std::filesystem::rename(tmp, path);
  }
  std::vector<std::string> readArgs(const std::string& name) const {
    auto all = platform::readFile(dir_.file(name));
    std::vector<std::string> args;
    if (!all) return args;
    std::size_t start = 0;
    for (std::size_t i = 0; i < all->size(); ++i)
      if ((*all)[i] == '\0') {
        args.push_back(all->substr(start, i - start));
        start = i + 1;
      }
    return args;
  }

  testing::TempDir dir_;
  std::string oldYtdlp_, oldFfmpeg_;
};

/// A DASH clip (tone and test picture, a keyframe a second) served by
/// python's http.server on 127.0.0.1, so the real yt-dlp plays it offline.
class DashServer {
 public:
  explicit DashServer(double seconds) {
    std::string d = std::to_string(seconds);
    mustRun({realTool("ffmpeg"), "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
             "testsrc2=size=160x120:rate=25:duration=" + d, "-f", "lavfi", "-i",
             "sine=frequency=440:duration=" + d, "-c:v", "libx264", "-g", "25", "-c:a", "aac", "-f", "dash",
             "-seg_duration", "1", dir_.file("manifest.mpd")});
    platform::SpawnOptions o;
    o.argv = {realTool("python3"), "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", dir_.path(), "0"};
    o.stdoutMode = platform::StdoutMode::pipe;
    o.stderrMode = platform::StderrMode::null;
    auto p = platform::Process::start(o);
    if (!p) {
      ADD_FAILURE() << p.error().message;
      return;
    }
    server_ = *p;
    // Kept open while the server runs: a write to a closed pipe would end it.
    out_ = std::make_unique<platform::HandleReader>(server_->takeStdout());
    std::string text;
    std::uint8_t buf[256];
    // "Serving HTTP on 127.0.0.1 port 41853 (http://127.0.0.1:41853/) ...\n"
    while (text.find(") ...\n") == std::string::npos) {
      auto n = out_->read(buf);
      if (!n) break;
      text.append(reinterpret_cast<const char*>(buf), *n);
    }
    auto at = text.find(" port ");
    if (at == std::string::npos) {
      ADD_FAILURE() << "http.server said: " << text;
      return;
    }
    url_ = "http://127.0.0.1:" + std::to_string(std::atoi(text.c_str() + at + 6)) + "/manifest.mpd";
  }
  ~DashServer() {
    if (server_) {
      server_->kill();
      server_->wait();
    }
  }
  const std::string& url() const { return url_; }

 private:
  testing::TempDir dir_;
  std::shared_ptr<platform::Process> server_;
  std::unique_ptr<platform::HandleReader> out_;
  std::string url_;
};

}  // namespace vidlark::audio::testtools
