// The caller's keystrokes at the prompt: printable bytes, erase keys, Enter,
// Ctrl-C, and torn or long escape sequences with mouse reports among them,
// arriving in reads of any length. Lines are read until input ends.
#include <memory>

#include "fuzz_io.h"
#include "term/conn_input.h"
#include "term/line_editor.h"

using namespace vidlark;

namespace {

// Reads lines until the input has ended.
void readAll(term::ConnInput& in, std::size_t max, std::uint8_t hookBits, std::size_t keyCount) {
  fuzz::NullWriter w;
  int hookCalls = 0;
  term::LineHook hook = [&](int direction) {
    fuzz::check(direction == term::kChannelUp || direction == term::kChannelDown);
    return ((hookBits >> (hookCalls++ % 8)) & 1) != 0;
  };
  // Every line costs at least one byte, so this loop ends with the input.
  for (std::size_t lines = 0; lines <= keyCount; ++lines) {
    auto line = term::readLine(in, w, 25, 10, max, hook);
    if (!line) {
      fuzz::check(line.error().eof);
      // Ctrl-C ends a line early; read on until the input itself has ended.
      if (in.buffered() == 0 && !in.peekByte()) return;
      continue;
    }
    fuzz::check(line->size() <= max);
    for (char c : *line) fuzz::check(c >= 0x20 && c <= 0x7e);
  }
  fuzz::violated();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputCursor cur(data, size);
  std::size_t max = cur.byte() % 64;
  std::size_t chunk = 1 + cur.byte() % 32;
  std::size_t capacity = 1 + cur.byte() % 128;
  std::uint8_t hookBits = cur.byte();
  std::string_view keys = cur.rest();

  fuzz::ThreadsSettled settled;
  {
    term::ConnInput in(std::make_shared<fuzz::ChunkReader>(keys, chunk), capacity);
    readAll(in, max, hookBits, keys.size());
  }
  settled.wait();
  return 0;
}
