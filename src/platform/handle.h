// Owned operating-system handles: a file descriptor on POSIX, a HANDLE on
// Windows. Every handle the door creates is close-on-exec (not inheritable),
// so a child process sees only the three standard streams it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "base/error.h"
#include "base/io.h"

namespace vidlark::platform {

using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kInvalidHandle = -1;

/// Move-only owner of one handle; closes it on destruction.
class Handle {
 public:
  Handle() = default;
  explicit Handle(NativeHandle h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, kInvalidHandle)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      close();
      h_ = std::exchange(o.h_, kInvalidHandle);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }

  bool valid() const { return h_ != kInvalidHandle; }
  NativeHandle get() const { return h_; }
  NativeHandle release() { return std::exchange(h_, kInvalidHandle); }
  void close();

 private:
  NativeHandle h_ = kInvalidHandle;
};

struct PipePair {
  Handle read;
  Handle write;
};

/// A new anonymous pipe; both ends close-on-exec.
Result<PipePair> makePipe();

/// Reads up to buf.size() bytes; 0 bytes read is reported as end of input.
Result<std::size_t> readHandle(NativeHandle h, std::span<std::uint8_t> buf);
/// Writes all of data, resuming partial writes.
Result<std::size_t> writeHandle(NativeHandle h, std::span<const std::uint8_t> data);

/// A Reader over a handle it owns (a child's output pipe, for example).
class HandleReader : public Reader {
 public:
  explicit HandleReader(Handle h) : h_(std::move(h)) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override { return readHandle(h_.get(), buf); }
  Handle& handle() { return h_; }

 private:
  Handle h_;
};

/// A Writer over a handle it borrows or owns.
class HandleWriter : public Writer {
 public:
  explicit HandleWriter(NativeHandle h) : h_(h) {}
  Result<std::size_t> write(std::span<const std::uint8_t> data) override { return writeHandle(h_, data); }

 private:
  NativeHandle h_;
};

/// A Writer that owns its handle (a file); close() makes later writes fail.
class HandleOwningWriter : public Writer {
 public:
  explicit HandleOwningWriter(Handle h) : h_(std::move(h)) {}
  Result<std::size_t> write(std::span<const std::uint8_t> data) override {
    if (!h_.valid()) return fail("write: file already closed");
    return writeHandle(h_.get(), data);
  }
  void close() { h_.close(); }

 private:
  Handle h_;
};

}  // namespace vidlark::platform
