#include "platform/log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/file.h"

namespace vidlark::log {
namespace {

struct State {
  std::mutex mu;
  platform::Handle file;
  std::function<void(std::string_view)> sink;
};

State& state() {
  static State* s = new State;  // never destroyed: other threads may log during exit
  return *s;
}

}  // namespace

bool open(const std::string& path) {
  auto h = platform::openAppend(path);
  std::lock_guard lk(state().mu);
  if (!h) {
    state().file = platform::Handle();
    return false;
  }
  state().file = std::move(*h);
  return true;
}

void close() {
  std::lock_guard lk(state().mu);
  state().file.close();
}

bool isOpen() {
  std::lock_guard lk(state().mu);
  return state().file.valid();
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
  auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  std::string text = stamp(now);
  text += message;
  text += '\n';
  std::lock_guard lk(state().mu);
  if (state().file.valid()) {
    (void)platform::writeHandle(state().file.get(),
                                {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  if (state().sink) state().sink(message);
}

void vlog(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) {
    va_end(ap2);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(ap2);
    line(std::string_view(small, static_cast<size_t>(n)));
    return;
  }
  std::string big(static_cast<size_t>(n), '\0');
  std::vsnprintf(big.data(), big.size() + 1, fmt, ap2);
  va_end(ap2);
  line(big);
}

void setSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lk(state().mu);
  state().sink = std::move(sink);
}

}  // namespace vidlark::log
