#include "platform/log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>

#include "base/text.h"
#include "platform/file.h"
#include "platform/log_file.h"
#include "platform/process.h"

namespace vidlark::log {
namespace {

// A peer holds the rotation lock only for a rename and an open, and a process
// whose file was moved meanwhile finds the lock free at its next line. The
// lock file is readable by every account, so any of them can hold its lock
// for ever: a line waits for it at most kLockWait, and after
// kBusyLocksBeforeUnlockedRotation lines in a row that found the file full
// and the lock taken, the file is rotated without it.
constexpr std::chrono::milliseconds kLockWait(2);
constexpr int kBusyLocksBeforeUnlockedRotation = 8;

struct State {
  std::mutex mu;
  platform::Handle file;
  std::string path;
  std::optional<platform::FileLock> lock;
  std::int64_t rotateBytes = kRotateBytes;
  int busyLocks = 0;
  int node = 0;
  int pid = 0;
  int keyLines = 0;
  long long keyLinesLeftOut = 0;
  std::function<void(std::string_view)> sink;
};

State& state() {
  static State* s = new State;  // never destroyed: other threads may log during exit
  return *s;
}

long long nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Kept out of line: inlined into the loop below, GCC 12 warns falsely about
// freeing the moved-from handle inside the expected.
[[gnu::noinline]] bool reopen(State& s) {
  auto fresh = platform::openAppend(s.path);
  if (!fresh) return false;
  s.file = std::move(*fresh);
  return true;
}

// Before a line of n bytes goes to a file that it would take past the size:
// the file is moved to "<path>.1" and a new one opened, unless another
// process did that already, in which case the new file is opened. Under the
// lock file, so two processes never move the same file (the second would
// move the first one's fresh file over the full one). Without a lock file
// (another user's, unreadable), or with its lock held by someone line after
// line, the move is made anyway: a bounded log is worth the small chance of
// losing a rotated one.
void rotateIfFull(State& s, std::size_t n) {
  auto st = platform::stateOf(s.file.get());
  if (!st || st->size == 0 || st->size + static_cast<std::int64_t>(n) <= s.rotateBytes) return;
  bool locked = s.lock && s.lock->lock(kLockWait);
  if (s.lock && !locked && ++s.busyLocks < kBusyLocksBeforeUnlockedRotation) return;
  s.busyLocks = 0;
  for (int round = 0; round < 2; ++round) {
    if (round > 0) {
      st = platform::stateOf(s.file.get());
      if (!st || st->size == 0 || st->size + static_cast<std::int64_t>(n) <= s.rotateBytes) break;
    }
    auto here = platform::fileIdAt(s.path);
    if (here && *here == st->id && !platform::rotateFile(s.path, s.path + ".1")) break;
    if (!reopen(s)) break;
  }
  if (locked) s.lock->unlock();
}

// Callers hold s.mu.
void writeLocked(State& s, std::string_view message) {
  std::string cut;
  if (message.size() > kMaxMessage) {
    cut = std::string(message.substr(0, kMaxMessage));
    cut += strf(" ... (%llu more bytes left out)", static_cast<unsigned long long>(message.size() - kMaxMessage));
    message = cut;
  }
  std::string escaped = escapeForLog(message);
  if (s.file.valid()) {
    std::string text = stamp(nowMicros());
    text += strf("node %d pid %d ", s.node, s.pid);
    text += escaped;
    text += '\n';
    rotateIfFull(s, text.size());
    (void)platform::writeHandle(s.file.get(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  if (s.sink) s.sink(escaped);
}

// Unicode's format characters (category Cf) and the two separators (Zl, Zp):
// invisible in a viewer, and the bidi ones reorder the text after them.
constexpr std::pair<char32_t, char32_t> kFormatRanges[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool isFormatCharacter(char32_t c) {
  for (auto [lo, hi] : kFormatRanges)
    if (c >= lo && c <= hi) return true;
  return false;
}

// The length of the UTF-8 sequence at s[i] and its code point; escapeControls
// has left only well-formed sequences unescaped.
std::pair<std::size_t, char32_t> utf8At(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (len == 1 || i + len > s.size()) return {1, b};
  char32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {len, c};
}

std::string format(const char* fmt, va_list ap) {
  va_list ap2;
  va_copy(ap2, ap);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  std::string out;
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else if (n >= 0) {
    out.resize(static_cast<size_t>(n));
    std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
  }
  va_end(ap2);
  return out;
}

}  // namespace

bool open(const std::string& path) {
  auto h = platform::openAppend(path);
  auto lk = h ? platform::FileLock::open(path + ".lock") : Result<platform::FileLock>(std::unexpected(h.error()));
  State& s = state();
  std::lock_guard g(s.mu);
  s.keyLines = 0;
  s.keyLinesLeftOut = 0;
  s.busyLocks = 0;
  s.pid = platform::currentPid();
  s.lock.reset();
  if (!h) {
    s.file = platform::Handle();
    s.path.clear();
    return false;
  }
  s.file = std::move(*h);
  s.path = path;
  if (lk) s.lock.emplace(std::move(*lk));
  return true;
}

void close() {
  State& s = state();
  std::lock_guard g(s.mu);
  if (s.keyLinesLeftOut > 0)
    writeLocked(s, strf("log: %lld more key lines left out (limit %d per session)", s.keyLinesLeftOut, kKeyLineLimit));
  s.keyLinesLeftOut = 0;
  s.file.close();
  s.lock.reset();
}

void setNode(int node) {
  std::lock_guard g(state().mu);
  state().node = node;
}

bool isOpen() {
  std::lock_guard g(state().mu);
  return state().file.valid();
}

std::string escapeForLog(std::string_view message) {
  std::string escaped = escapeControls(message);
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size();) {
    auto [len, c] = utf8At(escaped, i);
    if (len > 1 && isFormatCharacter(c)) {
      for (std::size_t k = 0; k < len; ++k) out += strf("\\x%02x", static_cast<unsigned char>(escaped[i + k]));
    } else {
      out.append(escaped, i, len);
    }
    i += len;
  }
  return out;
}

std::string stamp(long long micros) {
  std::time_t secs = static_cast<std::time_t>(micros / 1000000);
  long us = static_cast<long>(micros % 1000000);
  if (us < 0) {
    us += 1000000;
    --secs;
  }
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &secs);
#else
  localtime_r(&secs, &tm);
#endif
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d.%06ld ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, us);
  return buf;
}

void line(std::string_view message) {
  State& s = state();
  std::lock_guard g(s.mu);
  writeLocked(s, message);
}

void vlog(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string message = format(fmt, ap);
  va_end(ap);
  line(message);
}

void vlogKey(const char* fmt, ...) {
  State& s = state();
  std::lock_guard g(s.mu);
  // Counted only against a file: with none, the line goes to the sink alone.
  if (s.file.valid()) {
    if (s.keyLines >= kKeyLineLimit) {
      ++s.keyLinesLeftOut;
      return;
    }
    ++s.keyLines;
  }
  va_list ap;
  va_start(ap, fmt);
  std::string message = format(fmt, ap);
  va_end(ap);
  writeLocked(s, message);
  if (s.file.valid() && s.keyLines == kKeyLineLimit)
    writeLocked(s, strf("log: %d key lines logged; further ones are counted, not logged", kKeyLineLimit));
}

void setRotateBytes(std::int64_t bytes) {
  std::lock_guard g(state().mu);
  state().rotateBytes = bytes > 0 ? bytes : kRotateBytes;
}

std::int64_t rotateBytes() {
  std::lock_guard g(state().mu);
  return state().rotateBytes;
}

void setSink(std::function<void(std::string_view)> sink) {
  std::lock_guard g(state().mu);
  state().sink = std::move(sink);
}

}  // namespace vidlark::log
