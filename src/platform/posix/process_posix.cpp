#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <thread>
#include <unistd.h>

#include "base/text.h"
#include "platform/process.h"
#include "platform/stderr_capture.h"

extern char** environ;

namespace vidlark::platform {
namespace {

// Every child leads a process group of its own, so neither a SIGKILL of the
// door nor one of the door's group reaches it. A watchdog process outside the
// door's group and session holds one end of a socket whose other end only the
// door holds. The door tells it each child's group when the child has started
// and again just before the child is reaped; when the socket ends, because
// the door is gone however it went, the watchdog kills every group it still
// knows. A group is forgotten before its leader is reaped, so the watchdog
// never sends to a process id that may have been given out again.
//
// The watchdog is forked from a process with threads, so until it exits it
// makes only async-signal-safe calls and uses no memory of its own beyond
// its stack. It is forked twice so that it is no child of the door.
struct WatchRecord {
  std::int32_t op;  // kWatchAdd or kWatchForget
  std::int32_t group;
};
constexpr std::int32_t kWatchAdd = 1;
constexpr std::int32_t kWatchForget = 2;
constexpr int kWatchSlots = 1024;

[[noreturn]] void watchdogMain(int sock) {
  setsid();
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);
  int keep = fcntl(sock, F_DUPFD, 10);
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
  }
  if (keep < 0 || dup2(keep, 3) < 0) _exit(1);
  if (close_range(4, ~0U, 0) != 0)
    for (int fd = 4; fd < 4096; ++fd) close(fd);
  if (chdir("/") != 0) {
  }
#if defined(__linux__)
  prctl(PR_SET_NAME, "vidlark-watch", 0, 0, 0);
#endif
  std::int32_t groups[kWatchSlots] = {};
  WatchRecord rec{};
  std::size_t have = 0;
  for (;;) {
    ssize_t n = read(3, reinterpret_cast<char*>(&rec) + have, sizeof rec - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
    if (have < sizeof rec) continue;
    have = 0;
    if (rec.group <= 1) continue;
    if (rec.op == kWatchAdd) {
      for (auto& g : groups)
        if (g == 0) {
          g = rec.group;
          break;
        }
    } else if (rec.op == kWatchForget) {
      for (auto& g : groups)
        if (g == rec.group) g = 0;
    }
  }
  for (auto g : groups)
    if (g > 1) {
      ::kill(-g, SIGKILL);
      ::kill(g, SIGKILL);
    }
  _exit(0);
}

// The door's end of the watchdog's socket, or -1 when there is no watchdog.
int watchdogSocket() {
  static const int fd = [] {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    pid_t middle = fork();
    if (middle == 0) {
      ::close(sv[0]);
      if (fork() == 0) watchdogMain(sv[1]);
      _exit(0);
    }
    ::close(sv[1]);
    if (middle < 0) {
      ::close(sv[0]);
      return -1;
    }
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    return sv[0];
  }();
  return fd;
}

void tellWatchdog(std::int32_t op, pid_t group) {
  const int fd = watchdogSocket();
  if (fd < 0) return;
  const WatchRecord rec{op, static_cast<std::int32_t>(group)};
  // One record is far below the socket's buffer and is sent whole; a
  // watchdog that has gone (killed on its own) costs an error, no signal.
  while (send(fd, &rec, sizeof rec, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

class PosixProcess final : public Process {
 public:
  PosixProcess(pid_t pid, Handle in, Handle out, std::shared_ptr<Capture> cap)
      : pid_(pid), in_(std::move(in)), out_(std::move(out)), cap_(std::move(cap)) {}

  ~PosixProcess() override {
    // An owner that never waited must not leave a zombie behind.
    if (!reaped()) {
      kill();
      wait();
    }
  }

  int pid() const override { return pid_; }

  Handle takeStdin() override {
    std::lock_guard lk(mu_);
    return std::move(in_);
  }
  Handle takeStdout() override {
    std::lock_guard lk(mu_);
    return std::move(out_);
  }

  std::string stderrText() const override {
    if (!cap_) return {};
    // Takes the capture's own lock, not mu_, because the reader thread appends to text under that
    // one.
    std::lock_guard lk(cap_->mu);
    return cap_->text;
  }

  void kill() override {
    std::lock_guard lk(mu_);
    // After the reap the kernel may give the pid to an unrelated process, so nothing may be sent
    // any more. A child that has exited but is still a zombie keeps its pid, so state waiting
    // needs no such guard.
    if (state_ == State::reaped) return;
    // The child leads its own process group; the group kill also takes
    // whatever it started itself.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }

  Status suspend() override { return signal(SIGSTOP, "suspend"); }
  Status resume() override { return signal(SIGCONT, "resume"); }

  ExitStatus wait() override {
    std::unique_lock lk(mu_);
    if (state_ == State::running) {
      state_ = State::waiting;
      lk.unlock();
      // WNOWAIT leaves the zombie in place, so the pid cannot be reused while
      // kill() may still be sending to it; the reap below happens under mu_.
      siginfo_t si{};
      while (::waitid(P_PID, static_cast<id_t>(pid_), &si, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      tellWatchdog(kWatchForget, pid_);
      lk.lock();
      int st = 0;
      pid_t r;
      while ((r = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
      }
      if (r == pid_) {
        if (WIFEXITED(st)) {
          status_.code = WEXITSTATUS(st);
        } else if (WIFSIGNALED(st)) {
          status_.signal = WTERMSIG(st);
        }
      }
      state_ = State::reaped;
      cv_.notify_all();
    } else {
      cv_.wait(lk, [&] { return state_ == State::reaped; });
    }
    ExitStatus s = status_;
    lk.unlock();
    if (cap_) {
      // The capture ends when the last holder of the pipe is gone; a
      // grandchild that keeps it open is not waited for beyond this.
      std::unique_lock ck(cap_->mu);
      cap_->cv.wait_for(ck, std::chrono::seconds(2), [&] { return cap_->done; });
    }
    return s;
  }

  bool reaped() const override {
    std::lock_guard lk(mu_);
    return state_ == State::reaped;
  }

 private:
  Status signal(int sig, const char* what) {
    std::lock_guard lk(mu_);
    if (state_ == State::reaped) return {};
    if (::kill(pid_, sig) != 0) return fail(strf("%s of process %d: %s", what, int(pid_), std::strerror(errno)));
    return {};
  }

  // Moves only forward: running until some thread calls wait(), waiting while that thread blocks
  // on the child, reaped once the pid is given up and status_ is final.
  enum class State { running, waiting, reaped };
  const pid_t pid_;
  // Guards state_, status_, in_ and out_; pid_ is const and read without it.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::running;
  ExitStatus status_;
  Handle in_, out_;
  std::shared_ptr<Capture> cap_;
};

// Ties the two spawn objects to scope, so each early return in start() destroys them.
struct SpawnSetup {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

Result<std::shared_ptr<Process>> Process::start(const SpawnOptions& o) {
  if (o.argv.empty()) return fail("no program given");
  SpawnSetup s;
  Handle parentIn, parentOut, errRead;
  Handle childIn, childOut, childErr;  // the child's ends, closed here after the spawn

  switch (o.stdinMode) {
    case StdinMode::null:
      posix_spawn_file_actions_addopen(&s.fa, 0, "/dev/null", O_RDONLY, 0);
      break;
    case StdinMode::pipe: {
      auto p = makePipe();
      if (!p) return fail(wrap("stdin pipe", p.error()));
      childIn = std::move(p->read);
      parentIn = std::move(p->write);
      posix_spawn_file_actions_adddup2(&s.fa, static_cast<int>(childIn.get()), 0);
      break;
    }
    case StdinMode::handle:
      posix_spawn_file_actions_adddup2(&s.fa, static_cast<int>(o.stdinHandle), 0);
      break;
  }
  switch (o.stdoutMode) {
    case StdoutMode::null:
      posix_spawn_file_actions_addopen(&s.fa, 1, "/dev/null", O_WRONLY, 0);
      break;
    case StdoutMode::pipe: {
      auto p = makePipe();
      if (!p) return fail(wrap("stdout pipe", p.error()));
      childOut = std::move(p->write);
      parentOut = std::move(p->read);
      posix_spawn_file_actions_adddup2(&s.fa, static_cast<int>(childOut.get()), 1);
      break;
    }
    case StdoutMode::handle:
      posix_spawn_file_actions_adddup2(&s.fa, static_cast<int>(o.stdoutHandle), 1);
      break;
    case StdoutMode::inherit:
      break;
  }
  switch (o.stderrMode) {
    case StderrMode::null:
      posix_spawn_file_actions_addopen(&s.fa, 2, "/dev/null", O_WRONLY, 0);
      break;
    case StderrMode::capture: {
      auto p = makePipe();
      if (!p) return fail(wrap("stderr pipe", p.error()));
      childErr = std::move(p->write);
      errRead = std::move(p->read);
      posix_spawn_file_actions_adddup2(&s.fa, static_cast<int>(childErr.get()), 2);
      break;
    }
    case StderrMode::inherit:
      break;
  }
  // Descriptors inherited from our own parent without close-on-exec stay out too.
  posix_spawn_file_actions_addclosefrom_np(&s.fa, 3);
  if (!o.workDir.empty()) posix_spawn_file_actions_addchdir_np(&s.fa, o.workDir.c_str());

  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &defaults);
  posix_spawnattr_setpgroup(&s.attr, 0);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.reserve(o.argv.size() + 1);
  for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  std::vector<char*> envp;
  char** envPtr = environ;
  if (!o.env.empty()) {
    for (char** e = environ; *e; ++e) {
      std::string_view kv(*e);
      auto name = kv.substr(0, kv.find('=') + 1);
      bool replaced = false;
      for (const auto& x : o.env) replaced = replaced || std::string_view(x).starts_with(name);
      if (!replaced) envStore.emplace_back(kv);
    }
    // A later entry for the same name replaces an earlier one.
    for (const auto& x : o.env) {
      auto name = std::string_view(x).substr(0, x.find('=') + 1);
      std::erase_if(envStore, [&](const std::string& e) { return std::string_view(e).starts_with(name); });
      envStore.push_back(x);
    }
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    envPtr = envp.data();
  }

  (void)watchdogSocket();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &s.fa, &s.attr, argv.data(), envPtr);
  if (rc != 0) return fail(strf("%s: %s", o.argv[0].c_str(), std::strerror(rc)));
  tellWatchdog(kWatchAdd, pid);

  std::shared_ptr<Capture> cap;
  if (errRead.valid()) {
    cap = std::make_shared<Capture>();
    childErr.close();  // the capture must see end of input when the child is gone
    startCapture(cap, std::move(errRead));
  }
  return std::shared_ptr<Process>(
      std::make_shared<PosixProcess>(pid, std::move(parentIn), std::move(parentOut), std::move(cap)));
}

}  // namespace vidlark::platform

namespace vidlark::platform {
int currentPid() { return static_cast<int>(::getpid()); }
}  // namespace vidlark::platform
