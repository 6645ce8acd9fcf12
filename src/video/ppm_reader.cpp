#include "video/ppm_reader.h"

#include <algorithm>
#include <limits>
#include <span>

#include "base/text.h"

namespace vidlark::video {
namespace {
bool isSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Pictures beyond this are refused as malformed rather than allocated.
constexpr std::int64_t kMaxSide = 16384;
// Step by which a picture buffer grows while its pixel bytes arrive.
constexpr std::size_t kGrowStep = std::size_t{1} << 20;

int dimension(const std::string& tok) {
  auto v = parseInt(tok);
  if (!v || *v <= 0 || *v > kMaxSide) return 0;
  return static_cast<int>(*v);
}
}  // namespace

Result<std::string> readToken(BufferedReader& r) {
  std::uint8_t c;
  for (;;) {
    auto b = r.readByte();
    if (!b) return fail(b.error());
    c = *b;
    if (c == '#') {
      for (;;) {
        auto skip = r.readByte();
        if (!skip) return fail(skip.error());
        if (*skip == '\n') break;
      }
      continue;
    }
    if (!isSpace(c)) break;
  }
  std::string tok(1, static_cast<char>(c));
  for (;;) {
    auto b = r.readByte();
    if (!b) return fail(b.error());
    if (isSpace(*b)) return tok;
    tok += static_cast<char>(*b);
  }
}

Status readPPM(BufferedReader& r, Frame& frame) {
  auto magic = readToken(r);
  if (!magic) return fail(magic.error());
  if (*magic != "P6") return fail("bad PPM magic: " + quote(*magic));
  std::string tokens[3];
  for (auto& t : tokens) {
    auto tok = readToken(r);
    if (!tok) return fail(tok.error());
    t = std::move(*tok);
  }
  int w = dimension(tokens[0]);
  int h = dimension(tokens[1]);
  if (w <= 0 || h <= 0) return fail("bad PPM dims");
  frame.width = w;
  frame.height = h;
  // The header is only a claim: beyond what the buffer already holds, memory
  // grows with the pixel bytes that arrive, so a header cut off after its
  // numbers cannot cost a whole picture (up to 805 MB) of zeroed memory.
  const std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3;
  for (std::size_t done = 0; done < size;) {
    std::size_t upto = std::min(size, std::max(frame.rgb.capacity(), done + kGrowStep));
    frame.rgb.resize(upto);
    if (auto st = r.readFull(std::span(frame.rgb).subspan(done)); !st) {
      Error e = st.error();
      if (e.eof) e.message = "unexpected EOF";
      return fail(e);
    }
    done = upto;
  }
  frame.rgb.resize(size);
  return {};
}

}  // namespace vidlark::video
