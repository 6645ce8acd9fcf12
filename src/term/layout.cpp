#include "term/layout.h"

#include <atomic>

namespace vidlark::term {

namespace {

// The whole layout follows from three facts, kept in one word so that a reader
// on another thread (the signal watcher's screen restore) never sees half of
// a change.
constexpr unsigned kShort = 1;
constexpr unsigned kNoCues = 2;
constexpr unsigned kUtf8 = 4;
std::atomic<unsigned> current{0};

Layout fromBits(unsigned bits) {
  Layout l;
  if (bits & kShort) {
    l.windowBottom = 21;
    l.statusRow = 23;
    l.promptRow = 24;
  }
  l.cues = (bits & kNoCues) == 0;
  l.utf8 = (bits & kUtf8) != 0;
  return l;
}

unsigned bitsFor(const TerminalInfo& t) {
  return (t.rows < 25 ? kShort : 0) | (t.cterm ? 0 : kNoCues) | (t.charset == Charset::utf8 ? kUtf8 : 0);
}

}  // namespace

Layout layoutFor(const TerminalInfo& t) { return fromBits(bitsFor(t)); }

bool screenFits(const TerminalInfo& t) { return t.cols >= kMinCols && t.rows >= kMinRows; }

Layout layout() { return fromBits(current.load(std::memory_order_acquire)); }

void useLayoutFor(const TerminalInfo& t) { current.store(bitsFor(t), std::memory_order_release); }

}  // namespace vidlark::term
