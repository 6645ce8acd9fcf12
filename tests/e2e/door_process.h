// Runs the built door as a real process with a private temporary directory.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/handle.h"
#include "platform/process.h"
#include "test_util.h"

namespace vidlark::testing {

class DoorProcess {
 public:
  /// Starts the door with stdin and stdout piped and TMPDIR pointing at a
  /// private directory (where the door's log and tee land); pasted links to
  /// private addresses allowed unless env sets VIDLARK_ALLOW_PRIVATE_LINKS.
  DoorProcess(std::vector<std::string> args, std::vector<std::string> env = {}) {
    platform::SpawnOptions o;
    o.argv = {VIDLARK_DOOR_BIN};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.stdinMode = platform::StdinMode::pipe;
    o.stdoutMode = platform::StdoutMode::pipe;
    o.stderrMode = platform::StderrMode::capture;
    o.env = {"TMPDIR=" + tmp.path(), "HOME=" + tmp.path(), "VIDLARK_ALLOW_PRIVATE_LINKS=1"};
    o.env.insert(o.env.end(), env.begin(), env.end());
    auto p = platform::Process::start(o);
    if (!p) throw std::runtime_error(p.error().message);
    proc = *p;
    in = proc->takeStdin();
    outReader = std::make_unique<platform::HandleReader>(proc->takeStdout());
    reader = std::thread([this] {
      std::uint8_t buf[4096];
      for (;;) {
        auto n = outReader->read(buf);
        if (!n) return;
        std::lock_guard lk(mu);
        out.append(reinterpret_cast<const char*>(buf), *n);
      }
    });
  }
  ~DoorProcess() {
    proc->kill();
    proc->wait();
    if (reader.joinable()) reader.join();
  }

  void type(const std::string& s) {
    (void)platform::writeHandle(in.get(), {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  }
  void closeInput() { in.close(); }

  /// Waits for the exit and for all output; the exit status.
  platform::ExitStatus finish() {
    auto st = proc->wait();
    if (reader.joinable()) reader.join();
    return st;
  }

  std::string output() {
    std::lock_guard lk(mu);
    return out;
  }
  std::string logText() const { return platform::readFile(tmp.file("vidlark.log")).value_or(""); }

  /// Polls the log until it contains needle; false after a generous deadline.
  bool waitForLog(const std::string& needle, std::chrono::seconds within = std::chrono::seconds(30)) const {
    auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
      if (logText().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  TempDir tmp;
  std::shared_ptr<platform::Process> proc;

 private:
  platform::Handle in;
  std::unique_ptr<platform::HandleReader> outReader;
  std::thread reader;
  std::mutex mu;
  std::string out;
};

}  // namespace vidlark::testing
