#include "e2e/pty_session.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/paths.h"

namespace vidlark::testing {

PtySession::PtySession(std::vector<std::string> args, std::vector<std::string> env, std::string program) {
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) throw std::runtime_error("posix_openpt failed");
  master_ = platform::Handle(m);
  char name[128];
  if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0)
    throw std::runtime_error("pty set-up failed");
  int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) throw std::runtime_error(std::string("cannot open ") + name);
  platform::Handle slave(s);
  // Output exactly as the program wrote it: no LF to CR LF translation.
  termios t{};
  if (tcgetattr(s, &t) == 0) {
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(s, TCSANOW, &t);
  }

  platform::SpawnOptions o;
  o.argv = {std::move(program)};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.stdinMode = platform::StdinMode::handle;
  o.stdinHandle = slave.get();
  o.stdoutMode = platform::StdoutMode::handle;
  o.stdoutHandle = slave.get();
  o.stderrMode = platform::StderrMode::capture;
  o.env = env;
  // Links to the tests' own servers on 127.0.0.1 are typed at the prompt;
  // a test of the refusal names the setting itself.
  for (std::string def : {"TMPDIR=" + tmp_.path(), "HOME=" + tmp_.path(), std::string("VIDLARK_ALLOW_PRIVATE_LINKS=1")}) {
    std::string name = def.substr(0, def.find('=') + 1);
    bool given = false;
    for (const auto& e : env) given = given || e.starts_with(name);
    if (!given) o.env.push_back(def);
  }
  logPath_ = tmp_.file("vidlark.log");
  for (const auto& e : env)
    if (e.starts_with("TMPDIR=")) logPath_ = platform::joinPath(e.substr(7), "vidlark.log");
  auto p = platform::Process::start(o);
  if (!p) throw std::runtime_error(p.error().message);
  proc_ = *p;
  slave.close();  // from now on only the program holds the slave side: its end ends our reads

  reader_ = std::thread([this] {
    std::uint8_t buf[4096];
    for (;;) {
      auto n = platform::readHandle(master_.get(), buf);
      std::lock_guard lk(mu_);
      if (!n) {
        outClosed_ = true;
        cv_.notify_all();
        return;
      }
      out_.append(reinterpret_cast<const char*>(buf), *n);
      arrivals_.emplace_back(std::chrono::steady_clock::now(), out_.size());
      cv_.notify_all();
      if (hangUpWhen_ && hangUpWhen_(out_)) {
        hangUpWhen_ = nullptr;
        hangUp();
      }
    }
  });
  waiter_ = std::thread([this] {
    auto st = proc_->wait();
    std::lock_guard lk(mu_);
    status_ = st;
    cv_.notify_all();
  });
}

PtySession::~PtySession() {
  // The kill comes first because both joins wait for threads that may otherwise block as long as
  // the program runs.
  proc_->kill();
  if (waiter_.joinable()) waiter_.join();
  if (reader_.joinable()) reader_.join();
}

void PtySession::hangUp() {
  // dup2 rather than close: the reader thread's next read gets end of input
  // from /dev/null instead of whatever file reuses the descriptor number.
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) throw std::runtime_error("cannot open /dev/null");
  // dup3 does not carry the close-on-exec flag over to the new descriptor, so it is passed again.
  dup3(null, master_.get(), O_CLOEXEC);
  ::close(null);
}

void PtySession::hangUpWhen(std::function<bool(std::string_view)> when) {
  // The condition is tested after a read, so output already recorded triggers nothing until more
  // arrives.
  std::lock_guard lk(mu_);
  hangUpWhen_ = std::move(when);
}

void PtySession::write(std::string_view bytes) {
  (void)platform::writeHandle(master_.get(), {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string PtySession::output() const {
  std::lock_guard lk(mu_);
  return out_;
}

std::chrono::steady_clock::time_point PtySession::arrivalOf(std::size_t offset) const {
  std::lock_guard lk(mu_);
  // Finds the first read whose end lies past offset. After reads of 100 and 50 bytes the sizes are
  // 100 and 150: offset 99 belongs to the first read, offset 100 to the second.
  auto it = std::upper_bound(arrivals_.begin(), arrivals_.end(), offset,
                             [](std::size_t off, const auto& a) { return off < a.second; });
  return it == arrivals_.end() ? std::chrono::steady_clock::time_point::max() : it->first;
}

std::optional<std::size_t> PtySession::waitFor(std::string_view needle, Duration timeout, std::size_t from) {
  std::unique_lock lk(mu_);
  // Each wake-up searches only what is new since the last one (less the
  // needle's length, for a needle split across two reads): long outputs of
  // video frames are not scanned again and again.
  std::size_t scanFrom = from;
  std::size_t at = std::string::npos;
  auto found = [&] {
    at = out_.find(needle, scanFrom);
    if (at != std::string::npos) return true;
    // With 100 bytes recorded and a needle of 5, the next search starts at 96, so only the last 4
    // bytes are looked at again.
    if (out_.size() >= needle.size()) scanFrom = std::max(from, out_.size() - needle.size() + 1);
    // Closed output ends the wait early, with at still npos, and the caller gets nullopt without
    // sitting out the timeout.
    return outClosed_;
  };
  cv_.wait_for(lk, timeout, found);
  if (at == std::string::npos) found();
  if (at == std::string::npos) return std::nullopt;
  return at;
}

std::string PtySession::output(std::size_t from) const {
  std::lock_guard lk(mu_);
  // substr throws when from lies past the end, hence the test.
  return from < out_.size() ? out_.substr(from) : std::string();
}

std::optional<platform::ExitStatus> PtySession::waitExit(Duration timeout) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, timeout, [&] { return status_.has_value(); });
  return status_;
}

bool PtySession::waitOutputClosed(Duration timeout) {
  std::unique_lock lk(mu_);
  // The two threads finish in either order, so both facts are needed.
  return cv_.wait_for(lk, timeout, [&] { return outClosed_ && status_.has_value(); });
}

std::string PtySession::log() const {
  // A log that does not exist yet reads as an empty string, so waitForLog can start before the
  // program creates it.
  std::ifstream f(logPath_, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool PtySession::waitForLog(std::string_view needle, Duration timeout) const {
  // The log is a file the door appends to; nothing signals a new line.
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The search comes before the deadline test, so even a zero timeout looks once.
    if (log().find(needle) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vidlark::testing
