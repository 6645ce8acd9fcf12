// A stand-in yt-dlp for tests: a real script, found by the door's own search
// order in a private HOME's .local/bin, that prints canned output, fails with
// a canned message, and records the argument vector of every run.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "proc/tools.h"
#include "test_util.h"

namespace vidlark::testing {

class FakeYtdlp {
 public:
  FakeYtdlp() {
    if (const char* h = std::getenv("HOME")) oldHome_ = h;
    oldYtdlp_ = proc::ytdlpPath();
    std::string bin = home_.file(".local/bin");
    std::filesystem::create_directories(bin);
    std::string script = platform::joinPath(bin, "yt-dlp");
    std::ofstream(script) << "#!/bin/sh\n"
                          << "printf '%s\\0' \"$@\" > '" << file("argv") << "'\n"
                          << "echo run >> '" << file("runs") << "'\n"
                          << "sleep \"$(cat '" << file("delay") << "')\"\n"
                          << "cat '" << file("stdout") << "'\n"
                          << "cat '" << file("stderr") << "' >&2\n"
                          << "exit \"$(cat '" << file("status") << "')\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    respond("", "", 0);
    setenv("HOME", home_.path().c_str(), 1);
    proc::setToolPaths(proc::findTool("yt-dlp", proc::ytdlpCandidates()), proc::ffmpegPath());
  }
  ~FakeYtdlp() {
    if (oldHome_) setenv("HOME", oldHome_->c_str(), 1);
    else unsetenv("HOME");
    proc::setToolPaths(oldYtdlp_, proc::ffmpegPath());
  }
  FakeYtdlp(const FakeYtdlp&) = delete;
  FakeYtdlp& operator=(const FakeYtdlp&) = delete;

  /// What the next runs print on standard output and standard error, their
  /// exit status, and how long they take first (a decimal number of seconds).
  void respond(const std::string& out, const std::string& err, int status, const std::string& delay = "0") {
    std::ofstream(file("delay")) << delay;
    std::ofstream(file("stdout"), std::ios::binary) << out;
    std::ofstream(file("stderr"), std::ios::binary) << err;
    std::ofstream(file("status")) << status;
  }

  std::string scriptPath() const { return home_.file(".local/bin/yt-dlp"); }

  /// The arguments of the last run, without the program name.
  std::vector<std::string> lastArgs() const {
    std::ifstream in(file("argv"), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i] == '\0') {
        args.push_back(all.substr(start, i - start));
        start = i + 1;
      }
    return args;
  }

  int runs() const {
    std::ifstream in(file("runs"));
    int n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
  }

 private:
  std::string file(const std::string& name) const { return dir_.file(name); }

  TempDir home_;
  TempDir dir_;
  std::optional<std::string> oldHome_;
  std::string oldYtdlp_;
};

}  // namespace vidlark::testing
