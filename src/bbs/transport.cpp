/*
 * Picks the connection to the caller and guards its output. A commType of 2 with a positive handle
 * gets one WinSocket for both directions, provided socket calls are given; otherwise the process's
 * standard handles serve. SealableWriter puts ordinary writes and one final write under the same
 * lock and flag, so nothing new starts after the final one.
 */
#include "bbs/transport.h"

#include "base/text.h"
#include "bbs/telnet_filter.h"
#include "bbs/win_socket.h"
#include "platform/file.h"
#include "platform/handle.h"
#include "platform/log.h"

namespace vidlark::bbs {
namespace {

// Standard input and output stay open for the whole process.
class StdinReader : public Reader {
 public:
  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    return platform::readHandle(platform::standardHandle(0), buf);
  }
};

Transport stdioTransport() {
  Transport t;
  t.reader = std::make_shared<StdinReader>();
  t.writer = std::make_shared<platform::HandleWriter>(platform::standardHandle(1));
  t.readerIsStdin = true;
  return t;
}

}  // namespace

Transport openTransport(const UserInfo& user, std::shared_ptr<platform::SocketCalls> calls) {
  if (!calls) {
    // ENiGMA½ writes a handle of -1 for a door it runs on a pty.
    if (user.commType == 2 || user.socketFD != 0)
      vlog("stdio transport: socket handle %d from the dropfile is not used on this platform", user.socketFD);
    return stdioTransport();
  }

  bool first = false;
  platform::WinsockStart ws = calls->startWinsock(&first);
  if (first) {
    // A failed start is only logged: WinSocket tries ReadFile and WriteFile first, so the handle
    // may still work without Winsock.
    if (ws.error != 0) {
      vlog("WSAStartup failed: %s (Winsock fallback will be unavailable)", socketErrorText(*calls, ws.error).c_str());
    } else {
      vlog("WSAStartup ok: ver=0x%04x", static_cast<unsigned>(ws.version));
    }
  }

  vlog("windows transport: dropfile fields commType=%d socketFD=%d baud=%d bbsID=%s userRec=%d realName=%s "
       "handle=%s sec=%d time=%dm emu=%d node=%d",
       user.commType, user.socketFD, user.baud, quote(user.bbsID).c_str(), user.userRec,
       quote(user.realName).c_str(), quote(user.handle).c_str(), user.secLevel, user.timeLeft, user.emulation,
       user.nodeNumber);

  // Both conditions must hold: commType 2 with handle -1, or commType 0 with handle 5, ends in
  // stdio.
  if (user.commType == 2 && user.socketFD > 0) {
    vlog("windows transport: using DOOR32.SYS socket handle %d (Winsock recv/send + WSAEWOULDBLOCK retry armed)",
         user.socketFD);
    auto sock = std::make_shared<WinSocket>(std::move(calls), user.socketFD);
    Transport t;
    // Only input is filtered; output goes straight to the same WinSocket.
    t.reader = std::make_shared<TelnetFilter>(sock);
    t.writer = sock;
    return t;
  }
  vlog("windows transport: falling back to stdio (comm_type=%d socket=%d) - output will appear locally on the BBS "
       "console, NOT to the user",
       user.commType, user.socketFD);
  return stdioTransport();
}

Transport openBBSTransport(const UserInfo& user) { return openTransport(user, platform::systemSocketCalls()); }

Result<std::size_t> SealableWriter::write(std::span<const std::uint8_t> data) {
  std::lock_guard lock(mu_);
  // Checked under the lock, so a write that queued behind writeLast fails instead of following it.
  if (sealed_) return fail("output closed");
  return inner_->write(data);
}

bool SealableWriter::writeLast(std::string_view data, std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_, std::defer_lock);
  // On a timeout the flag is set without the lock, which is why sealed_ is atomic. A second call
  // returns false and writes nothing.
  const bool locked = lock.try_lock_for(wait);
  // Sealed even without the lock: the write in progress is the last one then.
  if (sealed_.exchange(true) || !locked) return false;
  // Goes to inner_ directly, since write() would block on mu_, already held here.
  put(*inner_, data);
  return true;
}

}  // namespace vidlark::bbs
