#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <limits>
#include <string>

#include "platform/socket.h"

namespace vidlark::platform {
namespace {

// ReadFile/WriteFile take a DWORD length and WSARecv/WSASend a ULONG; longer
// buffers are served in pieces by the caller's loop.
DWORD clampLength(std::size_t n) {
  return static_cast<DWORD>(std::min<std::size_t>(n, std::numeric_limits<DWORD>::max()));
}

// The handle value the BBS wrote into the dropfile is the same number whether
// it is read as a HANDLE or as a SOCKET.
HANDLE asHandle(std::int32_t h) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(h)); }
SOCKET asSocket(std::int32_t h) { return static_cast<SOCKET>(static_cast<std::uintptr_t>(static_cast<std::intptr_t>(h))); }

// Sockets from socket() and accept() are overlapped handles. ReadFile or
// WriteFile on one without an OVERLAPPED can return ERROR_IO_PENDING while the
// operation goes on in the background: the bytes it reads are lost to the
// caller and land in the buffer later. So every file call carries its own
// OVERLAPPED and waits for the result; on a synchronous handle the call
// completes before it returns and the wait costs nothing.
template <class Call>
SocketIo waited(std::int32_t h, Call call) {
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ov.hEvent) return {0, GetLastError()};
  SocketIo r;
  DWORD n = 0;
  if (call(&ov) || GetLastError() == ERROR_IO_PENDING) {
    if (GetOverlappedResult(asHandle(h), &ov, &n, TRUE)) r.count = n;
    else r.error = GetLastError();
  } else {
    r.error = GetLastError();
  }
  CloseHandle(ov.hEvent);
  return r;
}

class WinsockCalls final : public SocketCalls {
 public:
  SocketIo readFile(std::int32_t h, std::span<std::uint8_t> buf) override {
    return waited(h, [&](OVERLAPPED* ov) { return ReadFile(asHandle(h), buf.data(), clampLength(buf.size()), nullptr, ov); });
  }

  SocketIo writeFile(std::int32_t h, std::span<const std::uint8_t> data) override {
    return waited(h, [&](OVERLAPPED* ov) {
      return WriteFile(asHandle(h), data.data(), clampLength(data.size()), nullptr, ov);
    });
  }

  SocketIo wsaRecv(std::int32_t h, std::span<std::uint8_t> buf) override {
    WSABUF b;
    b.len = clampLength(buf.size());
    b.buf = reinterpret_cast<CHAR*>(buf.data());
    DWORD got = 0, flags = 0;
    if (WSARecv(asSocket(h), &b, 1, &got, &flags, nullptr, nullptr) == SOCKET_ERROR)
      return {0, static_cast<std::uint32_t>(WSAGetLastError())};
    return {got, 0};
  }

  SocketIo wsaSend(std::int32_t h, std::span<const std::uint8_t> data) override {
    WSABUF b;
    b.len = clampLength(data.size());
    b.buf = reinterpret_cast<CHAR*>(const_cast<std::uint8_t*>(data.data()));
    DWORD sent = 0;
    if (WSASend(asSocket(h), &b, 1, &sent, 0, nullptr, nullptr) == SOCKET_ERROR)
      return {0, static_cast<std::uint32_t>(WSAGetLastError())};
    return {sent, 0};
  }

  std::string errorText(std::uint32_t code) override {
    wchar_t wide[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, wide,
                             static_cast<DWORD>(std::size(wide)), nullptr);
    while (n > 0 && (wide[n - 1] == L'\r' || wide[n - 1] == L'\n' || wide[n - 1] == L' ')) --n;
    if (n == 0) return {};
    int len = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (len <= 0) return {};
    std::string text(static_cast<std::size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), text.data(), len, nullptr, nullptr);
    return text;
  }

  void sleep(std::chrono::milliseconds d) override { Sleep(static_cast<DWORD>(d.count())); }

 protected:
  WinsockStart wsaStartup() override {
    WSADATA data;
    int rc = WSAStartup(MAKEWORD(2, 2), &data);
    if (rc != 0) return {0, static_cast<std::uint32_t>(rc)};
    return {data.wVersion, 0};
  }
};

}  // namespace

std::shared_ptr<SocketCalls> systemSocketCalls() {
  static const std::shared_ptr<SocketCalls> calls = std::make_shared<WinsockCalls>();
  return calls;
}

}  // namespace vidlark::platform
