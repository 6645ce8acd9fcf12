// The caller's bytes through the key decoder, fed in chunks of any size: the
// keys do not depend on where the reads split the bytes (but for an LF that
// a pause parts from its CR), no key carries an ESC as text, a sequence body
// stays within its bound, and each byte is fed at most twice.
#include <string>
#include <vector>

#include "fuzz_io.h"
#include "term/keys.h"

using namespace vidlark;

namespace {

// The keys of bytes fed in chunks of chunk bytes, each chunk read alone; the
// number of feeds in feeds.
std::vector<term::KeyEvent> decodeChunked(std::string_view bytes, std::size_t chunk, std::size_t& feeds) {
  term::KeyDecoder dec;
  std::vector<term::KeyEvent> out;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    std::string_view part = bytes.substr(at, chunk);
    std::size_t i = 0;
    while (i < part.size()) {
      ++feeds;
      auto step = dec.feed(static_cast<std::uint8_t>(part[i]));
      if (step.consumed) ++i;
      if (step.event) out.push_back(*step.event);
    }
    dec.gap();
  }
  return out;
}

// Drops the Enter of an LF that directly follows a CR's Enter: whether it is
// its own key depends on a pause between the two.
std::vector<term::KeyEvent> withoutJoinableLF(const std::vector<term::KeyEvent>& keys) {
  std::vector<term::KeyEvent> out;
  for (const auto& k : keys) {
    bool lf = k.key == term::Key::enter && k.byte == 10;
    if (lf && !out.empty() && out.back().key == term::Key::enter && out.back().byte == 13) continue;
    out.push_back(k);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputCursor cur(data, size);
  std::size_t chunk = 1 + cur.byte() % 16;
  std::string_view bytes = cur.rest();

  std::size_t wholeFeeds = 0, chunkFeeds = 0;
  auto whole = decodeChunked(bytes, bytes.size() + 1, wholeFeeds);
  auto chunked = decodeChunked(bytes, chunk, chunkFeeds);
  fuzz::check(wholeFeeds <= 2 * bytes.size() && chunkFeeds <= 2 * bytes.size());
  fuzz::check(withoutJoinableLF(whole) == withoutJoinableLF(chunked));

  for (const auto& k : whole) {
    switch (k.key) {
      case term::Key::text:
        fuzz::check(k.byte >= 0x20 && k.byte != 0x7f);
        break;
      case term::Key::control:
        fuzz::check(k.byte < 0x20 && k.byte != 0x1b && k.byte != 3 && k.byte != 8 && k.byte != 13 && k.byte != 10);
        break;
      case term::Key::mouse:
        fuzz::check(k.body.starts_with("[<"));
        break;
      default:
        break;
    }
    if (k.fromSequence()) {
      fuzz::check(k.body.size() >= 1 && k.body.size() <= term::KeyDecoder::kMaxBody + 1);
      fuzz::check(k.body[0] == '[' || k.body[0] == 'O');
      fuzz::check(k.body.find('\x1b') == std::string::npos);
    } else {
      fuzz::check(k.body.empty());
    }
  }
  return 0;
}
