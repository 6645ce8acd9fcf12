// The caller's keystrokes at the prompt: printable bytes, erase keys, Enter,
// Ctrl-C, and torn or long escape sequences with mouse reports among them,
// arriving in reads of any length. Lines are read until input ends; nothing
// is drawn outside the field, however long the line grows.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "fuzz_io.h"
#include "term/conn_input.h"
#include "base/utf8.h"
#include "term/line_editor.h"

using namespace vidlark;

namespace {

constexpr int kRow = 25;
constexpr int kCol = 10;

// Follows the cursor through what the editor writes and checks that every
// cell drawn lies inside the field: columns kCol to kCol+width-1 of kRow.
class FieldWriter : public Writer {
 public:
  explicit FieldWriter(std::size_t width) : last_(kCol + static_cast<int>(std::max<std::size_t>(width, 3)) - 1) {}
  Result<std::size_t> write(std::span<const std::uint8_t> d) override {
    for (std::uint8_t b : d) step(b);
    return d.size();
  }

 private:
  void step(std::uint8_t b) {
    if (inCSI_) {
      if (b >= 0x40 && b <= 0x7e) {
        inCSI_ = false;
        if (b == 'H') {
          int row = 0, col = 0;
          fuzz::check(std::sscanf(params_.c_str(), "%d;%d", &row, &col) == 2);
          fuzz::check(row == kRow && col >= kCol && col <= last_);
          col_ = col;
        }
      } else {
        params_ += static_cast<char>(b);
      }
      return;
    }
    if (escape_) {
      escape_ = false;
      fuzz::check(b == '[');
      inCSI_ = true;
      params_.clear();
      return;
    }
    if (b == 0x1b) {
      escape_ = true;
    } else if (b == '\b') {
      --col_;
      fuzz::check(col_ >= kCol);
    } else {
      fuzz::check(b >= 0x20 && col_ >= kCol && col_ <= last_);
      ++col_;
    }
  }
  int last_;
  int col_ = 0;
  bool escape_ = false, inCSI_ = false;
  std::string params_;
};

// Reads lines until the input has ended.
void readAll(term::ConnInput& in, std::size_t width, std::uint8_t hookBits, std::size_t keyCount) {
  FieldWriter w(width);
  int hookCalls = 0;
  term::LineHook hook = [&](int direction) {
    fuzz::check(direction == term::kChannelUp || direction == term::kChannelDown);
    return ((hookBits >> (hookCalls++ % 8)) & 1) != 0;
  };
  // Every line costs at least one byte, so this loop ends with the input.
  for (std::size_t lines = 0; lines <= keyCount; ++lines) {
    auto line = term::readLine(in, w, kRow, kCol, width, hook);
    if (!line) {
      fuzz::check(line.error().eof);
      // Ctrl-C ends a line early; read on until the input itself has ended.
      if (in.buffered() == 0 && !in.peekByte()) return;
      continue;
    }
    fuzz::check(line->size() <= term::kMaxLineBytes);
    // UTF-8 (the letters of a CP437 terminal's bytes), nothing that steers a terminal.
    for (std::size_t i = 0; i < line->size();) {
      const utf8::Decoded d = utf8::decode(*line, i);
      fuzz::check(d.cp != utf8::kInvalid && d.cp >= 0x20 && d.cp != 0x7f && !utf8::isControlOrFormat(d.cp));
      i += d.len;
    }
  }
  fuzz::violated();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputCursor cur(data, size);
  std::size_t width = cur.byte() % 64;
  std::size_t chunk = 1 + cur.byte() % 32;
  std::size_t capacity = 1 + cur.byte() % 128;
  std::uint8_t hookBits = cur.byte();
  std::string_view keys = cur.rest();

  fuzz::ThreadsSettled settled;
  {
    term::ConnInput in(std::make_shared<fuzz::ChunkReader>(keys, chunk), capacity);
    readAll(in, width, hookBits, keys.size());
  }
  settled.wait();
  return 0;
}
