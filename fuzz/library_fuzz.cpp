// The library file: any bytes must parse or fail cleanly, and a parsed list,
// the keys the door does not know included, must survive the door's own
// writer and a second reading unchanged.
#include <vector>

#include "fuzz_io.h"
#include "library/library_file.h"

using namespace vidlark;

namespace {
bool same(const std::vector<library::StreamEntry>& a, const std::vector<library::StreamEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto parsed = library::parseLibrary(text)) {
    auto again = library::parseLibrary(library::encodeLibrary(*parsed));
    fuzz::check(again.has_value() && same(*parsed, *again));
  }

  // Arbitrary bytes as a title and a URL: the writer must always produce a
  // document its reader takes back, one entry long.
  std::size_t cut = text.find('\0');
  if (cut == std::string_view::npos) cut = text.size() / 2;
  std::vector<library::StreamEntry> one{{std::string(text.substr(0, cut)), std::string(text.substr(cut))}};
  auto back = library::parseLibrary(library::encodeLibrary(one));
  fuzz::check(back.has_value() && back->size() == 1);
  auto twice = library::parseLibrary(library::encodeLibrary(*back));
  fuzz::check(twice.has_value() && same(*back, *twice));
  return 0;
}
