// The caller's connection as the BBS hands it over on Windows: an inherited
// socket handle. Reads and writes go through ReadFile/WriteFile first; the first
// failure of either switches that direction to WSARecv/WSASend for good, since
// some BBSes pass handles that only Winsock accepts. The door never closes the
// handle and never shuts Winsock down: the BBS still owns the connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/io.h"
#include "platform/socket.h"

namespace vidlark::bbs {

/// How long to wait before retrying a call that reported WSAEWOULDBLOCK.
inline constexpr std::chrono::milliseconds kWouldBlockRetry{20};

/// The system's text for a code from calls, or "error <code>" when it has none.
std::string socketErrorText(platform::SocketCalls& calls, std::uint32_t code);

class WinSocket : public Reader, public Writer {
 public:
  WinSocket(std::shared_ptr<platform::SocketCalls> calls, std::int32_t h) : calls_(std::move(calls)), h_(h) {}

  /// Blocks until at least one byte arrives; the peer closing is end of input.
  /// An empty buffer returns 0 without touching the socket.
  Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  /// Writes all of data, resuming partial writes without resending; fails with
  /// the first error other than WSAEWOULDBLOCK, or when Winsock accepts nothing.
  Result<std::size_t> write(std::span<const std::uint8_t> data) override;

  std::int32_t handle() const { return h_; }
  bool usingRecv() const { return useRecv_.load(); }
  bool usingSend() const { return useSend_.load(); }

 private:
  std::string describe(std::uint32_t code) { return socketErrorText(*calls_, code); }

  std::shared_ptr<platform::SocketCalls> calls_;
  std::int32_t h_;
  // Each only ever goes from false to true: useRecv_ is set by the one reader,
  // useSend_ by writers.
  std::atomic<bool> useRecv_{false};
  std::atomic<bool> useSend_{false};
};

}  // namespace vidlark::bbs
