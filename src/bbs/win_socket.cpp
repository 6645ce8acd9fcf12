/*
 * Moves bytes over one inherited handle, trying the file calls first and Winsock as the fallback.
 * read and write keep separate switch flags, so one direction can be on Winsock while the other
 * still uses file calls. The Winsock loops wait out WSAEWOULDBLOCK by sleeping and retrying; any
 * other Winsock error is logged and returned as text.
 */
#include "bbs/win_socket.h"

#include "base/text.h"
#include "platform/log.h"

namespace vidlark::bbs {

std::string socketErrorText(platform::SocketCalls& calls, std::uint32_t code) {
  std::string text = calls.errorText(code);
  if (text.empty()) return strf("error %u", static_cast<unsigned>(code));
  return text;
}

Result<std::size_t> WinSocket::read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return 0;
  // A ReadFile error is only logged: the same call goes on to the Winsock loop, so the reader
  // above sees a failure only if that fails too.
  if (!useRecv_.load()) {
    platform::SocketIo r = calls_->readFile(h_, buf);
    if (r.error == 0 && r.count > 0) return r.count;
    if (r.error != 0) {
      vlog("winSocket Read: ReadFile failed (%s), switching to Winsock recv()", describe(r.error).c_str());
      useRecv_.store(true);
    }
    // A successful ReadFile of 0 bytes is asked of Winsock again, this time only.
  }
  // The retries have no limit; the loop ends with data, a closed peer or another error.
  for (;;) {
    platform::SocketIo r = calls_->wsaRecv(h_, buf);
    if (r.error == 0) {
      if (r.count > 0) return r.count;
      vlog("winSocket Read: WSARecv returned 0 bytes (EOF - peer closed)");
      return fail(Error::endOfInput());
    }
    if (r.error == platform::kWsaEWouldBlock) {
      calls_->sleep(kWouldBlockRetry);
      continue;
    }
    std::string text = describe(r.error);
    vlog("winSocket Read: WSARecv failed: %s", text.c_str());
    return fail("WSARecv: " + text);
  }
}

Result<std::size_t> WinSocket::write(std::span<const std::uint8_t> data) {
  // Counts the bytes accepted by either kind of call. If WriteFile takes 60 of 100 bytes and then
  // fails, Winsock starts at offset 60 with the remaining 40.
  std::size_t done = 0;
  if (!useSend_.load()) {
    while (done < data.size()) {
      platform::SocketIo r = calls_->writeFile(h_, data.subspan(done));
      if (r.error != 0) {
        vlog("winSocket Write: WriteFile failed (%s), switching to Winsock send()", describe(r.error).c_str());
        useSend_.store(true);
        break;
      }
      if (r.count == 0) break;  // Winsock gets the rest of this write only
      done += r.count;
    }
  }
  while (done < data.size()) {
    platform::SocketIo r = calls_->wsaSend(h_, data.subspan(done));
    if (r.error == platform::kWsaEWouldBlock) {
      calls_->sleep(kWouldBlockRetry);
      continue;
    }
    if (r.error != 0) {
      std::string text = describe(r.error);
      vlog("winSocket Write: WSASend failed: %s (sent %zu/%zu so far)", text.c_str(), done, data.size());
      return fail("WSASend: " + text);
    }
    if (r.count == 0) {
      // Nothing accepted and no error: the rest cannot be delivered, and a short
      // count without an error would pass for a complete write.
      vlog("winSocket Write: WSASend sent 0 bytes (sent %zu/%zu so far)", done, data.size());
      return fail(strf("WSASend: nothing sent (sent %zu/%zu)", done, data.size()));
    }
    done += r.count;
  }
  return done;
}

}  // namespace vidlark::bbs
