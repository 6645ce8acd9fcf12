#include "term/control_sequence.h"

namespace vidlark::term {

namespace {
bool isFinalByte(std::uint8_t b) { return b >= 0x40 && b <= 0x7e; }
}  // namespace

std::string collectCSIBody(ConnInput& in, const StopToken& stop) {
  std::string body;
  while (body.size() < kMaxCSIBody) {
    auto b = in.readByte(stop);
    if (!b) break;
    body += static_cast<char>(*b);
    if (isFinalByte(*b)) break;
  }
  return body;
}

bool drainTrailingCSI(ConnInput& in, const StopToken& stop) {
  auto next = in.peekByte(stop);
  if (!next || *next != '[') return false;
  (void)in.readByte(stop);
  (void)collectCSIBody(in, stop);
  return true;
}

void waitForKey(ConnInput& in) {
  for (;;) {
    auto b = in.readByte();
    if (!b) return;
    if (*b != 27) return;
    if (!drainTrailingCSI(in)) return;
  }
}

}  // namespace vidlark::term
