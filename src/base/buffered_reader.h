// A read buffer of fixed size over a Reader, for byte-at-a-time parsing of a
// stream that also carries large binary blocks (ffmpeg's picture pipe).
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace vidlark {

class BufferedReader {
 public:
  /// capacity is in bytes; src must outlive this reader.
  BufferedReader(Reader& src, std::size_t capacity) : src_(src), buf_(capacity == 0 ? 1 : capacity) {}

  /// The next byte; the source's error (eof set at its end) when none is left.
  Result<std::uint8_t> readByte() {
    if (pos_ == len_) {
      if (auto st = fill(); !st) return fail(st.error());
    }
    return buf_[pos_++];
  }

  /// Fills out completely. A source that ends first gives an eof error; what
  /// was read by then is in out.
  Status readFull(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      if (pos_ == len_) {
        // Large remainders bypass the buffer.
        if (out.size() - done >= buf_.size()) {
          auto n = src_.read(out.subspan(done));
          if (!n) return fail(n.error());
          done += *n;
          continue;
        }
        if (auto st = fill(); !st) return st;
      }
      std::size_t n = std::min(len_ - pos_, out.size() - done);
      std::copy_n(buf_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin() + static_cast<std::ptrdiff_t>(done));
      pos_ += n;
      done += n;
    }
    return {};
  }

 private:
  Status fill() {
    auto n = src_.read(buf_);
    if (!n) return fail(n.error());
    pos_ = 0;
    len_ = *n;
    return {};
  }

  Reader& src_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, len_ = 0;
};

}  // namespace vidlark
