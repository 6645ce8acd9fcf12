#include "bbs/transport.h"

#include "base/text.h"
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

}  // namespace

Transport openBBSTransport(const UserInfo& user) {
#ifndef _WIN32
  if (user.commType == 2 && user.socketFD > 0)
    vlog("stdio transport: socket handle %d from the dropfile is not used on this platform", user.socketFD);
#endif
  Transport t;
  t.reader = std::make_shared<StdinReader>();
  t.writer = std::make_shared<platform::HandleWriter>(platform::standardHandle(1));
  t.readerIsStdin = true;
  return t;
}

}  // namespace vidlark::bbs
