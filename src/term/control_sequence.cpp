#include "term/control_sequence.h"

#include "term/keys.h"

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
  KeyReader keys(in);
  for (;;) {
    auto k = keys.next();
    if (!k || !k->fromSequence()) return;
  }
}

}  // namespace vidlark::term
