#include "platform/socket.h"

namespace vidlark::platform {

// A BBS on POSIX hands the door its caller on standard input and output.
std::shared_ptr<SocketCalls> systemSocketCalls() { return nullptr; }

}  // namespace vidlark::platform
