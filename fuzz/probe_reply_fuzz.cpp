// The terminal's replies to the start-up probe, with keys typed in between,
// arriving in reads of any length.
#include <memory>

#include "fuzz_io.h"
#include "term/conn_input.h"
#include "term/probe.h"

using namespace vidlark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputCursor cur(data, size);
  std::size_t chunk = 1 + cur.byte() % 64;
  std::string_view bytes = cur.rest();

  // In one piece and in pieces of `chunk` bytes the scanner sorts alike, and
  // not a byte is lost or made up: replies and typed bytes are the input
  // again once interleaved, so their sizes add up.
  term::ReplyScanner whole;
  whole.feed(bytes);
  whole.finish();
  term::ReplyScanner pieces;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) pieces.feed(bytes.substr(at, chunk));
  pieces.finish();
  fuzz::check(whole.replies() == pieces.replies() && whole.typed() == pieces.typed());
  std::size_t total = whole.typed().size();
  for (const auto& r : whole.replies()) {
    fuzz::check(r.size() >= 3 && r[0] == '\x1b' && r[1] == '[');
    total += r.size();
  }
  fuzz::check(total == bytes.size());

  auto found = term::judgeReplies(whole.replies(), term::CharsetSetting::automatic);
  const auto& t = found.terminal;
  fuzz::check(t.cols >= 1 && t.cols <= 999 && t.rows >= 1 && t.rows <= 999);
  fuzz::check(t.cellWidth >= 0 && t.cellWidth <= 512 && t.cellHeight >= 0 && t.cellHeight <= 512);
  fuzz::check((t.cellWidth == 0) == (t.cellHeight == 0));
  fuzz::check(!t.cterm || t.sixel);

  // Through the connection, the typed bytes come back out in their order.
  fuzz::ThreadsSettled settled;
  fuzz::NullWriter w;
  {
    term::ConnInput in(std::make_shared<fuzz::ChunkReader>(bytes, chunk));
    auto probe = term::probeTerminal(in, w, "", term::CharsetSetting::automatic, std::chrono::seconds(30));
    std::string rest;
    while (auto b = in.readByte()) rest += static_cast<char>(*b);
    fuzz::check(probe.replies.size() + rest.size() == bytes.size());
    // Sixel comes from a device-attributes reply: the CTerm identity (a
    // reply ending in "c", not one of its other answers that share the
    // prefix) or a list holding 4.
    term::ReplyScanner s;
    s.feed(probe.replies);
    bool sixel = false;
    for (const auto& r : s.replies())
      if (r.back() == 'c' && (term::hasCTermID(r) || term::sixelParamsHave4(r))) sixel = true;
    fuzz::check(probe.terminal.sixel == sixel);
  }
  settled.wait();
  return 0;
}
