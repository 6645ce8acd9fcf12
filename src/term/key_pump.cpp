#include "term/key_pump.h"

#include "platform/log.h"
#include "term/control_sequence.h"

namespace vidlark::term {

namespace {

// True when the pump should end, with stop raised.
bool handle(std::uint8_t b, ConnInput& in, StopSignal& stop) {
  switch (b) {
    case 3:
    case 10:
    case 13:
    case 'Q':
    case 'q':
      stop.raise();
      return true;
    case 27:
      if (drainTrailingCSI(in, stop.token())) return false;
      stop.raise();
      return true;
    default:
      return false;
  }
}

}  // namespace

void keyPump(ConnInput& in, StopSignal& stop) {
  vlog("keyPump: start");
  for (;;) {
    auto b = in.readByte(stop.token());
    if (!b) {
      // A read cancelled because the playback is over is no error.
      if (!stop.raised()) {
        vlog("keyPump: read error %s", b.error().message.c_str());
        stop.raise();
      }
      break;
    }
    vlogKey("keyPump: byte=0x%02x", *b);
    if (handle(*b, in, stop)) break;
  }
  vlog("keyPump: exit");
}

}  // namespace vidlark::term
