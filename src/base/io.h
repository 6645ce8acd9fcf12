// Byte-stream interfaces that every transport, tee and test fake implements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"

namespace vidlark {

class Reader {
 public:
  virtual ~Reader() = default;
  /// Blocks until at least one byte is read. Never returns 0 for a non-empty
  /// buffer without an error; end of input is an Error with eof set.
  virtual Result<std::size_t> read(std::span<std::uint8_t> buf) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  /// Writes all of data or fails; the count is what was written before a failure.
  virtual Result<std::size_t> write(std::span<const std::uint8_t> data) = 0;
};

/// Writes text to w and ignores the outcome: a dead connection is noticed by the
/// next read, never by a write.
inline void put(Writer& w, std::string_view s) {
  if (s.empty()) return;
  (void)w.write({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

}  // namespace vidlark
