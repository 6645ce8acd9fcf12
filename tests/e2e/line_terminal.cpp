/*
 * Runs the door on a pty and plays the terminal behind a line of a set rate and buffer. One thread
 * carries the door's bytes from the pty through a local buffer into out_, notes when they arrived
 * and answers the terminal queries among them; a second waits for the process to end. Both publish
 * their results under mu_ and signal cv_, on which waitFor, waitAnswers and waitExit sleep.
 * Offsets handed out by waitFor and size index out_, which only grows, so they stay valid for
 * arrivalOf and later waits.
 */
#include "e2e/line_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/paths.h"

namespace vidlark::testing {

namespace {
// A terminal that shows sixel, answering the primary device attributes query.
constexpr std::string_view kDA1Reply = "\033[?62;4;22c";
constexpr std::string_view kStatusRequest = "\033[5n";
constexpr std::string_view kStatusReply = "\033[0n";
constexpr std::string_view kDA1 = "\033[c";
// The line hands the terminal its bytes in steps of this.
constexpr auto kTick = std::chrono::milliseconds(5);
}  // namespace

LineTerminal::LineTerminal(Line line, std::vector<std::string> args, std::vector<std::string> env) : line_(line) {
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) throw std::runtime_error("posix_openpt failed");
  master_ = platform::Handle(m);
  char name[128];
  if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0)
    throw std::runtime_error("pty set-up failed");
  int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) throw std::runtime_error(std::string("cannot open ") + name);
  platform::Handle slave(s);
  termios t{};
  if (tcgetattr(s, &t) == 0) {
    // With output processing off the pty passes newlines on unchanged, so offsets and byte counts
    // are those of what the door wrote.
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(s, TCSANOW, &t);
  }
  // pump reads and answerLocked writes on this descriptor and both take EAGAIN as "try again".
  if (fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK) != 0) throw std::runtime_error("O_NONBLOCK failed");

  platform::SpawnOptions o;
  o.argv = {VIDLARK_DOOR_BIN};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.stdinMode = platform::StdinMode::handle;
  o.stdinHandle = slave.get();
  o.stdoutMode = platform::StdoutMode::handle;
  o.stdoutHandle = slave.get();
  o.stderrMode = platform::StderrMode::capture;
  o.env = {"TMPDIR=" + tmp_.path(), "HOME=" + tmp_.path()};
  o.env.insert(o.env.end(), env.begin(), env.end());
  auto p = platform::Process::start(o);
  if (!p) throw std::runtime_error(p.error().message);
  proc_ = *p;
  // While this process kept its own copy of the slave open, the master would not report the door's
  // exit as end of output.
  slave.close();

  // The threads start last: they use proc_ and master_, and a throw further up leaves no thread to
  // join.
  reader_ = std::thread([this] { pump(); });
  waiter_ = std::thread([this] {
    // Waits without mu_, so output keeps flowing while the door runs.
    auto st = proc_->wait();
    std::lock_guard lk(mu_);
    status_ = st;
    cv_.notify_all();
  });
}

LineTerminal::~LineTerminal() {
  // The kill comes first, as the waiter returns only once the process has ended.
  proc_->kill();
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  if (waiter_.joinable()) waiter_.join();
  if (reader_.joinable()) reader_.join();
}

void LineTerminal::pump() {
  const int fd = master_.get();
  std::string held;  // read from the pty, not yet at the terminal
  double allowance = 0;
  auto last = Clock::now();
  bool eof = false;
  std::vector<char> buf(1 << 16);
  for (;;) {
    {
      std::lock_guard lk(mu_);
      // End of file alone does not finish the loop: bytes still held are delivered at the line's
      // rate first.
      if (stopping_ || (eof && held.empty())) {
        closed_ = true;
        cv_.notify_all();
        return;
      }
    }
    // What the line may carry now; past the buffer it takes only as much
    // from the pty as it hands on.
    const auto now = Clock::now();
    const double dt = std::chrono::duration<double>(now - last).count();
    last = now;
    if (line_.bytesPerSecond > 0) {
      // Unused allowance is capped at four ticks, so an idle line saves up no burst: at 57600
      // bytes a second that is 1152 bytes. The floor of 1 lets a very slow line gather a whole
      // byte at all.
      allowance = std::min(allowance + dt * line_.bytesPerSecond,
                           std::max(1.0, line_.bytesPerSecond * std::chrono::duration<double>(4 * kTick).count()));
    }
    std::size_t room;
    if (line_.bytesPerSecond <= 0) room = buf.size();
    else if (line_.buffer > 0) room = line_.buffer > held.size() ? line_.buffer - held.size() : 0;
    else room = static_cast<std::size_t>(allowance) > held.size() ? static_cast<std::size_t>(allowance) - held.size() : 0;
    room = std::min(room, buf.size());
    if (!eof && room > 0) {
      pollfd pfd{fd, POLLIN, 0};
      // Blocks only when nothing is held, and then for 50 ms at most so that stopping_ is noticed;
      // held bytes must not wait for new ones.
      int ready = ::poll(&pfd, 1, held.empty() ? 50 : 0);
      if (ready > 0) {
        ssize_t n = ::read(fd, buf.data(), room);
        if (n > 0) held.append(buf.data(), static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR)) eof = true;  // EIO: the door's side is closed
      }
    }
    std::size_t give = held.size();
    if (line_.bytesPerSecond > 0) give = std::min(give, static_cast<std::size_t>(allowance));
    if (give > 0) {
      std::lock_guard lk(mu_);
      out_.append(held, 0, give);
      // Stores the offset one past this chunk, so the entries ascend as arrivalOf's binary search
      // needs.
      arrivals_.emplace_back(Clock::now(), out_.size());
      held.erase(0, give);
      if (line_.bytesPerSecond > 0) allowance -= static_cast<double>(give);
      answerLocked();
      cv_.notify_all();
    }
    // Without this pause a paced line with bytes held or no room would spin, since poll is then
    // skipped or returns at once.
    if (line_.bytesPerSecond > 0 && (held.size() > 0 || room == 0)) std::this_thread::sleep_for(kTick);
  }
}

// The caller holds mu_. Scanning resumes at scanned_, so a request is answered once however the
// output is split into chunks.
void LineTerminal::answerLocked() {
  std::string reply;
  std::size_t i = scanned_;
  for (; i < out_.size(); ++i) {
    if (out_[i] != '\033') continue;
    const std::string_view rest = std::string_view(out_).substr(i);
    if (rest.starts_with(kDA1)) {
      // Only the first attributes query gets a reply; later ones are passed over.
      if (!probed_) reply += line_.probeAnswer.empty() ? std::string(kDA1Reply) : line_.probeAnswer;
      probed_ = true;
      continue;
    }
    if (rest.starts_with(kStatusRequest)) {
      if (line_.answersStatus) {
        reply += kStatusReply;
        ++answers_;
      }
      continue;
    }
    // Cut off at the end: looked at again once more bytes are in.
    if (rest.size() < kStatusRequest.size() && (kDA1.starts_with(rest) || kStatusRequest.starts_with(rest))) break;
  }
  // After a cut-off request this is its escape byte: with "ESC [ 5" at the end, the next call
  // starts there and finds the "n" added.
  scanned_ = i;
  std::string_view left = reply;
  while (!left.empty()) {
    ssize_t n = ::write(master_.get(), left.data(), left.size());
    if (n > 0) left.remove_prefix(static_cast<std::size_t>(n));
    else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
  }
}

void LineTerminal::type(std::string_view bytes) {
  std::lock_guard lk(mu_);  // not between the bytes of an answer
  (void)platform::writeHandle(master_.get(), {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string LineTerminal::output() const {
  std::lock_guard lk(mu_);
  return out_;
}

std::size_t LineTerminal::size() const {
  std::lock_guard lk(mu_);
  return out_.size();
}

LineTerminal::Clock::time_point LineTerminal::arrivalOf(std::size_t offset) const {
  std::lock_guard lk(mu_);
  // Finds the first chunk ending past offset: with ends 10 and 25, offset 9 gives the first, 10
  // the second, and 25 has not arrived, which gives max().
  auto it = std::upper_bound(arrivals_.begin(), arrivals_.end(), offset,
                             [](std::size_t off, const auto& a) { return off < a.second; });
  return it == arrivals_.end() ? Clock::time_point::max() : it->first;
}

std::optional<std::size_t> LineTerminal::waitFor(std::string_view needle, Clock::duration timeout, std::size_t from) {
  std::unique_lock lk(mu_);
  std::size_t scanFrom = from, at = std::string::npos;
  auto found = [&] {
    at = out_.find(needle, scanFrom);
    if (at != std::string::npos) return true;
    // Resumes just far enough back to catch a needle split between chunks: with 100 bytes seen and
    // a needle of 11, at 90.
    if (out_.size() >= needle.size()) scanFrom = std::max(from, out_.size() - needle.size() + 1);
    return closed_;
  };
  cv_.wait_for(lk, timeout, found);
  if (at == std::string::npos) return std::nullopt;
  return at;
}

int LineTerminal::answers() const {
  std::lock_guard lk(mu_);
  return answers_;
}

bool LineTerminal::waitAnswers(int n, Clock::duration timeout) {
  std::unique_lock lk(mu_);
  // True only when the count exceeds n; the second test tells that from a closed output, which
  // also ends the wait.
  return cv_.wait_for(lk, timeout, [&] { return answers_ > n || closed_; }) && answers_ > n;
}

std::optional<platform::ExitStatus> LineTerminal::waitExit(Clock::duration timeout) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, timeout, [&] { return status_.has_value(); });
  return status_;
}

std::string LineTerminal::log() const {
  std::ifstream f(tmp_.file("vidlark.log"), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool LineTerminal::waitForLog(std::string_view needle, Clock::duration timeout) const {
  // The log is a file the door appends to; nothing signals a new line.
  const auto end = Clock::now() + timeout;
  for (;;) {
    // Searches the whole log, so a line written before the call counts too, and a zero timeout
    // still gets one look.
    if (log().find(needle) != std::string::npos) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vidlark::testing
