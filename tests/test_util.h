// Shared test helpers: temporary directories, log capture, scripted input.
#pragma once

#include <cstdlib>

#include <optional>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/io.h"
#include "platform/handle.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace vidlark::testing {

class TempDir {
 public:
  TempDir() : path_(*platform::makeTempDir("vidlark-test-*")) {}
  ~TempDir() { (void)platform::removeAll(path_); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return platform::joinPath(path_, name); }
  std::string write(const std::string& name, const std::string& content) const {
    std::string p = file(name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::string path_;
};

/// While it lives, the process's temporary directory (TMPDIR; TMP and TEMP
/// on Windows) is a new directory of its own, so a test can see what the code
/// under test leaves there without looking into the shared one that other
/// tests use.
class PrivateTempDir {
 public:
  PrivateTempDir() {
    for (const char* name : kNames) {
      const char* old = std::getenv(name);
      old_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name, dir_.path().c_str(), 1);
    }
  }
  ~PrivateTempDir() {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (old_[i]) setenv(kNames[i], old_[i]->c_str(), 1);
      else unsetenv(kNames[i]);
    }
  }
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  const std::string& path() const { return dir_.path(); }
  /// The names left in it.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
    return names;
  }

 private:
#ifdef _WIN32
  static constexpr const char* kNames[] = {"TMP", "TEMP"};
#else
  static constexpr const char* kNames[] = {"TMPDIR"};
#endif
  TempDir dir_;
  std::vector<std::optional<std::string>> old_;
};

/// Collects every log message while it lives.
class LogCapture {
 public:
  LogCapture() {
    log::setSink([this](std::string_view m) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(m);
    });
  }
  ~LogCapture() { log::setSink({}); }
  std::vector<std::string> lines() const {
    std::lock_guard lk(mu_);
    return lines_;
  }
  bool has(const std::string& line) const {
    for (const auto& l : lines())
      if (l == line) return true;
    return false;
  }
  /// Waits until another thread has logged line.
  bool waitFor(const std::string& line, std::chrono::seconds within = std::chrono::seconds(30)) const {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!has(line)) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

/// A connection whose bytes the test pushes in chunks; each chunk is delivered
/// by one read. close() ends the input.
class ScriptedReader : public Reader {
 public:
  void push(std::string chunk) {
    std::lock_guard lk(mu_);
    chunks_.push_back(std::move(chunk));
    cv_.notify_all();
  }
  void close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  int reads() const {
    std::lock_guard lk(mu_);
    return reads_;
  }
  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !chunks_.empty() || closed_; });
    ++reads_;
    if (chunks_.empty()) return fail(Error::endOfInput());
    std::string& c = chunks_.front();
    std::size_t n = std::min(buf.size(), c.size());
    std::copy_n(c.begin(), n, buf.begin());
    c.erase(0, n);
    if (c.empty()) chunks_.pop_front();
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> chunks_;
  bool closed_ = false;
  int reads_ = 0;
};

/// Collects everything written.
class CaptureWriter : public Writer {
 public:
  Result<std::size_t> write(std::span<const std::uint8_t> d) override {
    std::lock_guard lk(mu_);
    out_.append(reinterpret_cast<const char*>(d.data()), d.size());
    return d.size();
  }
  std::string text() const {
    std::lock_guard lk(mu_);
    return out_;
  }
  void clear() {
    std::lock_guard lk(mu_);
    out_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::string out_;
};

/// Reads a child's output pipe to its end on a thread of its own, counting
/// the bytes. The thread outlives the counter until the pipe ends, so a test
/// that stops early never waits on a child still running.
class OutputCounter {
 public:
  explicit OutputCounter(platform::Handle h) {
    std::thread([bytes = bytes_, r = platform::HandleReader(std::move(h))]() mutable {
      std::uint8_t buf[4096];
      while (auto n = r.read(buf)) *bytes += *n;
    }).detach();
  }
  std::size_t bytes() const { return *bytes_; }
  /// Waits until more bytes than now have come, at most 20 s.
  bool grows() const {
    const std::size_t at = *bytes_;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until;) {
      if (*bytes_ > at) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> bytes_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace vidlark::testing
