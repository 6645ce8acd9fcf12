// A short test clip (H.264 + AAC, DASH) made with ffmpeg and served over HTTP
// on 127.0.0.1, so that the real yt-dlp can download it without a network.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "e2e/process_table.h"
#include "platform/handle.h"
#include "platform/process.h"
#include "test_util.h"

namespace vidlark::testing {

class MediaServer {
 public:
  /// seconds of 320x240 test picture at 25 fps with a 440 Hz tone, a keyframe
  /// every second. "broken/manifest.mpd" names segments that do not exist.
  /// video: another lavfi source (filters included) of that size and rate.
  explicit MediaServer(int seconds = 3, const std::string& video = "testsrc2=size=320x240:rate=25") {
    std::string mk = "ffmpeg -loglevel error -y -f lavfi -i '" + video + "' -f lavfi -i "
                     "sine=frequency=440:sample_rate=44100 -t " + std::to_string(seconds) +
                     " -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -map 0:v -map 1:a -f dash -seg_duration 1 "
                     "manifest.mpd && mkdir broken && cp manifest.mpd broken/";
    auto made = platform::runToEnd({"sh", "-c", "cd '" + dir_.path() + "' && " + mk});
    if (!made || !made->status.success()) throw std::runtime_error("making the clip failed: " + (made ? made->err : ""));
    platform::SpawnOptions o;
    o.argv = {"python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", dir_.path(), "0"};
    o.stdoutMode = platform::StdoutMode::pipe;
    o.stderrMode = platform::StderrMode::null;
    auto p = platform::Process::start(o);
    if (!p) throw std::runtime_error(p.error().message);
    server_ = *p;
    platform::HandleReader out(server_->takeStdout());
    std::string text;
    std::uint8_t buf[256];
    while (text.find(") ...") == std::string::npos) {
      auto n = out.read(buf);
      if (!n) throw std::runtime_error("http server did not start: " + text);
      text.append(reinterpret_cast<const char*>(buf), *n);
    }
    auto at = text.find(" port ");
    port_ = std::stoi(text.substr(at + 6));
    out_ = std::make_unique<platform::HandleReader>(std::move(out.handle()));
  }
  ~MediaServer() {
    server_->kill();
    server_->wait();
  }

  std::string url(const std::string& path = "manifest.mpd") const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }
  const std::string& dir() const { return dir_.path(); }
  /// The HTTP server's process: stopping it (SIGSTOP) stalls every download.
  int pid() const { return server_->pid(); }

  /// Live processes whose command line names this server (yt-dlp, and the
  /// tools it starts): 0 once every download of the clip has ended.
  int processesUsing() const {
    int n = 0;
    std::string prefix = url("");
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      int pid = std::atoi(e.path().filename().c_str());
      if (pid > 0 && readProc(pid, "cmdline").find(prefix) != std::string::npos) ++n;
    }
    return n;
  }

 private:
  TempDir dir_;
  std::shared_ptr<platform::Process> server_;
  std::unique_ptr<platform::HandleReader> out_;  // kept open: the server logs to it
  int port_ = 0;
};

}  // namespace vidlark::testing
