// The Win32 and Winsock calls the door makes on the caller's socket, which it
// inherits from the BBS as a plain handle. They sit behind an interface so that
// the transport's logic (bbs/win_socket) is the same code on every platform and
// can be driven by a scripted fake.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace vidlark::platform {

/// Winsock's "operation would block" code, the only one the transport acts on.
inline constexpr std::uint32_t kWsaEWouldBlock = 10035;

/// The outcome of one read or write call: a byte count, or the system's error
/// code (GetLastError for the file calls, WSAGetLastError for Winsock).
struct SocketIo {
  std::size_t count = 0;
  std::uint32_t error = 0;  ///< 0 on success
};

struct WinsockStart {
  std::uint16_t version = 0;  ///< the version word the library reports, e.g. 0x0202
  std::uint32_t error = 0;    ///< WSAStartup's return code; 0 on success
};

class SocketCalls {
 public:
  virtual ~SocketCalls() = default;

  /// Runs WSAStartup (version 2.2) on the first call only, from whichever
  /// thread comes first; every call returns that first outcome. *first is set
  /// for the one call that ran it.
  WinsockStart startWinsock(bool* first = nullptr) {
    bool ran = false;
    std::call_once(startOnce_, [&] {
      started_ = wsaStartup();
      ran = true;
    });
    if (first) *first = ran;
    return started_;
  }

  /// ReadFile on h, waiting for it to complete even when the handle is
  /// overlapped. Buffers beyond 4 GiB are cut.
  virtual SocketIo readFile(std::int32_t h, std::span<std::uint8_t> buf) = 0;
  /// WriteFile on h, waiting for it to complete; the count may be short.
  virtual SocketIo writeFile(std::int32_t h, std::span<const std::uint8_t> data) = 0;
  /// WSARecv with one buffer, flags 0, blocking. A count of 0 without an
  /// error means the peer closed the connection.
  virtual SocketIo wsaRecv(std::int32_t h, std::span<std::uint8_t> buf) = 0;
  /// WSASend with one buffer, flags 0, blocking; the count may be short.
  virtual SocketIo wsaSend(std::int32_t h, std::span<const std::uint8_t> data) = 0;
  /// The system's message for an error code from the calls above; empty when
  /// the system has none.
  virtual std::string errorText(std::uint32_t code) = 0;
  virtual void sleep(std::chrono::milliseconds d) = 0;

 protected:
  /// WSAStartup requesting version 0x0202.
  virtual WinsockStart wsaStartup() = 0;

 private:
  std::once_flag startOnce_;
  WinsockStart started_;
};

/// The process's binding to Win32 and Winsock; nullptr on platforms without
/// them (the inherited-socket transport then does not exist).
std::shared_ptr<SocketCalls> systemSocketCalls();

}  // namespace vidlark::platform
