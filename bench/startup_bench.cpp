// Start-up time as a caller sees it: from the moment the door's process is
// started to the last byte of the idle TV (mouse reporting switched on), with
// the door on a pty and a scripted terminal answering every query it knows as
// soon as it arrives; first_byte_ms is the time to the probe's first byte. Two terminals: an xterm-like one (UTF-8, 80 x 24,
// sixel geometry, no SyncTERM commands) and a SyncTERM-like one (CP437,
// 80 x 25, CTerm identification, audio and JPEG XL answers).
//
// The door is the build's own, or the program VIDLARK_BENCH_DOOR names (for
// example an older build, to compare). POSIX only.
#include <benchmark/benchmark.h>

#ifndef _WIN32
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kMouseOn = "\033[?1000h\033[?1006h";

struct Profile {
  bool utf8;
  bool syncterm;
  int rows, cols;
};

// Just enough of a terminal to answer the start-up queries: the cursor
// position (moves, printed cells, save and restore), device attributes,
// sixel geometry, and SyncTERM's application commands.
class ScriptedTerminal {
 public:
  explicit ScriptedTerminal(Profile p) : p_(p) {}

  /// Takes the door's output; returns what the terminal answers.
  std::string feed(std::string_view out) {
    std::string reply;
    for (char ch : out) step(static_cast<unsigned char>(ch), reply);
    return reply;
  }

 private:
  enum class State { ground, esc, csi, str, strEsc };

  void step(unsigned char c, std::string& reply) {
    switch (state_) {
      case State::ground:
        if (c == 0x1b) {
          state_ = State::esc;
        } else if (c == '\r') {
          col_ = 1;
        } else if (c >= 0x20 && !(p_.utf8 && (c & 0xc0) == 0x80)) {
          col_ = std::min(col_ + 1, p_.cols);
        }
        return;
      case State::esc:
        state_ = State::ground;
        if (c == '[') {
          state_ = State::csi;
          seq_.clear();
        } else if (c == '_' || c == 'P') {
          state_ = State::str;
          isApc_ = c == '_';
          seq_.clear();
        } else if (c == '7') {
          saved_ = {row_, col_};
        } else if (c == '8') {
          row_ = saved_.first;
          col_ = saved_.second;
        }
        return;
      case State::csi:
        if (c >= 0x40 && c <= 0x7e) {
          state_ = State::ground;
          csi(seq_, static_cast<char>(c), reply);
        } else {
          seq_ += static_cast<char>(c);
        }
        return;
      case State::str:
        if (c == 0x1b)
          state_ = State::strEsc;
        else if (seq_.size() < 256)
          seq_ += static_cast<char>(c);
        return;
      case State::strEsc:
        state_ = State::ground;
        if (c == '\\' && isApc_) apc(seq_, reply);
        return;
    }
  }

  void csi(const std::string& body, char final, std::string& reply) {
    if (final == 'H') {
      int r = 1, c = 1;
      std::sscanf(body.c_str(), "%d;%d", &r, &c);
      row_ = std::clamp(r, 1, p_.rows);
      col_ = std::clamp(c, 1, p_.cols);
    } else if (final == 'n' && body == "6") {
      reply += "\033[" + std::to_string(row_) + ";" + std::to_string(col_) + "R";
    } else if (final == 'c' && body.empty()) {
      reply += p_.syncterm ? "\033[=67;84;101;114;109;1;316c" : "\033[?63;1;2;4;6;9;15;16;22;28c";
    } else if (final == 'S' && body == "?2;1;0" && !p_.syncterm) {
      reply += "\033[?2;0;" + std::to_string(p_.cols * 6) + ";" + std::to_string(p_.rows * 13) + "S";
    }
  }

  void apc(const std::string& body, std::string& reply) {
    if (!p_.syncterm) return;
    int major = 0, minor = 0;
    if (body == "SyncTERM:Q;libsndfile")
      reply += "\033[=7;100;1n";
    else if (std::sscanf(body.c_str(), "SyncTERM:Q;libsndfileFormat;%d;%d", &major, &minor) == 2)
      reply += "\033[=7;101;" + std::to_string(major) + ";" + std::to_string(minor) + ";" +
               (major == 1 && minor == 2 ? "1" : "0") + "n";
    else if (body == "SyncTERM:Q;JXL")
      reply += "\033[=1;0-n";
  }

  Profile p_;
  State state_ = State::ground;
  std::string seq_;
  bool isApc_ = false;
  int row_ = 1, col_ = 1;
  std::pair<int, int> saved_{1, 1};
};

std::string doorProgram() {
  if (const char* d = std::getenv("VIDLARK_BENCH_DOOR"); d && *d) return d;
  return VIDLARK_DOOR_BIN;
}

struct StartTimes {
  double firstByte = -1;  ///< seconds from the process start to the first output byte
  double tv = -1;         ///< to the idle TV's last byte; negative when it did not come within a minute
};

// One start-up, timed from just before the process is started.
StartTimes startOnce(Profile p, const std::string& tmp) {
  const Clock::time_point spawned = Clock::now();
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(p.rows);
  ws.ws_col = static_cast<unsigned short>(p.cols);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return {};
  if (pid == 0) {
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("HOME", tmp.c_str(), 1);
    unsetenv("VIDLARK_SKIP_PROBE");
    std::string prog = doorProgram();
    execl(prog.c_str(), prog.c_str(), "-L", static_cast<char*>(nullptr));
    _exit(127);
  }
  ScriptedTerminal term(p);
  std::string out;
  Clock::time_point first{}, last{};
  const auto giveUp = Clock::now() + std::chrono::minutes(1);
  char buf[4096];
  while (Clock::now() < giveUp) {
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0) continue;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    if (out.empty()) first = Clock::now();
    out.append(buf, static_cast<std::size_t>(n));
    std::string reply = term.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    if (!reply.empty()) (void)!write(master, reply.data(), reply.size());
    if (out.find(kMouseOn) != std::string::npos) {
      last = Clock::now();
      break;
    }
  }
  (void)!write(master, "q\r", 2);
  // Reads to the end so the door's last writes never block, then reaps it.
  const auto stopBy = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < stopBy) {
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, 100) < 0) break;
    if ((pfd.revents & (POLLIN | POLLHUP)) && read(master, buf, sizeof buf) <= 0) break;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(master);
  StartTimes t;
  if (first != Clock::time_point{}) t.firstByte = std::chrono::duration<double>(first - spawned).count();
  if (last != Clock::time_point{}) t.tv = std::chrono::duration<double>(last - spawned).count();
  return t;
}

void BM_StartUp(benchmark::State& state, Profile p) {
  auto tmp = std::filesystem::temp_directory_path() / ("vidlark-startup-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(tmp);
  double firstBytes = 0;
  for (auto _ : state) {
    StartTimes t = startOnce(p, tmp.string());
    if (t.tv < 0) {
      state.SkipWithError("the idle TV did not come within a minute");
      break;
    }
    state.SetIterationTime(t.tv);
    firstBytes += t.firstByte;
  }
  if (state.iterations() > 0)
    state.counters["first_byte_ms"] = 1000 * firstBytes / static_cast<double>(state.iterations());
  std::filesystem::remove_all(tmp);
}

BENCHMARK_CAPTURE(BM_StartUp, xterm_like, Profile{.utf8 = true, .syncterm = false, .rows = 24, .cols = 80})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartUp, syncterm_like, Profile{.utf8 = false, .syncterm = true, .rows = 25, .cols = 80})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
#endif
