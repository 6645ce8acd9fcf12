// Byte sources and sinks that feed fuzz input to code written against Reader
// and Writer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/io.h"

namespace vidlark::fuzz {

/// Takes leading control bytes off the input; 0 once the input is used up.
class InputCursor {
 public:
  InputCursor(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

/// Delivers its own copy of the bytes in reads of at most chunk bytes, then
/// end of input. A copy, because a ConnInput's reader task may outlive the
/// fuzz input.
class ChunkReader : public Reader {
 public:
  ChunkReader(std::string_view bytes, std::size_t chunk)
      : bytes_(bytes), rest_(bytes_), chunk_(chunk == 0 ? 1 : chunk) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (rest_.empty()) return fail(Error::endOfInput());
    if (buf.empty()) return std::size_t{0};
    std::size_t n = std::min({buf.size(), rest_.size(), chunk_});
    std::copy_n(rest_.begin(), n, buf.begin());
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string bytes_;
  std::string_view rest_;
  std::size_t chunk_;
};

/// Counts what is written and drops it.
class NullWriter : public Writer {
 public:
  Result<std::size_t> write(std::span<const std::uint8_t> d) override {
    written += d.size();
    return d.size();
  }
  std::size_t written = 0;
};

/// Threads of this process now (Linux: the entries of /proc/self/task).
inline std::size_t threadCount() {
  std::error_code ec;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

/// Waits, when wait() is called, until the process is back to the threads it
/// had when this was made. ConnInput detaches its reader task, whose last
/// frees would otherwise race LeakSanitizer's check after each input; a task
/// that never ends shows as a hang (-timeout).
class ThreadsSettled {
 public:
  ThreadsSettled() : baseline_(threadCount()) {}
  void wait() const {
    while (threadCount() > baseline_) std::this_thread::yield();
  }

 private:
  std::size_t baseline_;
};

/// A broken property: libFuzzer records the input as a crash. The line is
/// printed so a crash report says which property broke.
[[noreturn]] inline void violated(std::source_location at = std::source_location::current()) {
  std::fprintf(stderr, "fuzz: property broken at %s:%u\n", at.file_name(), static_cast<unsigned>(at.line()));
  std::abort();
}
inline void check(bool ok, std::source_location at = std::source_location::current()) {
  if (!ok) violated(at);
}

}  // namespace vidlark::fuzz
