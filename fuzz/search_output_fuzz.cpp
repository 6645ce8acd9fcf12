// yt-dlp's standard output for a search: one hit per line, TAB-separated.
#include "fuzz_io.h"
#include "source/search.h"

using namespace vidlark;

// Feeds the raw input to the search-output parser and checks that the hits use up no more than the
// TABs present, three for each, and that only the uploader may contain a TAB.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view out(reinterpret_cast<const char*>(data), size);
  auto hits = source::parseSearchOutput(out);
  std::size_t tabs = 0;
  for (char c : out) tabs += c == '\t';
  fuzz::check(hits.size() * 3 <= tabs);
  for (const auto& h : hits) {
    for (const std::string* f : {&h.id, &h.title})
      fuzz::check(f->find('\t') == std::string::npos && f->find('\n') == std::string::npos);
    fuzz::check(h.uploader.find('\n') == std::string::npos);
  }
  return 0;
}
