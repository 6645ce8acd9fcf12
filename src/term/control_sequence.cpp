/*
 * Steps over escape sequences in the caller's input, letting the key decoder decide where each one
 * ends.
 */
#include "term/control_sequence.h"

#include "term/keys.h"
#include "term/redraw.h"

namespace vidlark::term {

bool drainTrailingCSI(ConnInput& in, const StopToken& stop) {
  auto next = in.peekByte(stop);
  if (!next || *next != '[') return false;
  // The caller already took the ESC, so the decoder is fed one to expect the "[" next.
  KeyDecoder dec;
  (void)dec.feed(0x1b);
  for (;;) {
    auto b = in.peekByte(stop);
    if (!b) return true;
    auto step = dec.feed(*b);
    if (step.consumed) (void)in.readByte(stop);
    if (step.event) return true;
  }
}

void waitForKey(ConnInput& in) {
  KeyReader keys(in);
  for (;;) {
    auto k = keys.next();
    if (k && k->key == Key::redraw) {
      redrawScreen();
      continue;
    }
    if (!k || !k->fromSequence()) return;
  }
}

}  // namespace vidlark::term
