// The terminal's replies to the start-up probes, arriving in reads of any
// length: DA1 and CTerm device attributes for sixel, SyncTERM's JPEG XL answer.
#include <memory>

#include "fuzz_io.h"
#include "term/conn_input.h"
#include "term/probe.h"

using namespace vidlark;

namespace {
// Reads what a probe left behind, so the reader task ends with the input.
void drain(term::ConnInput& in) {
  while (in.readByte()) {
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputCursor cur(data, size);
  std::size_t chunk = 1 + cur.byte() % 64;
  std::string_view reply = cur.rest();

  bool jxl = term::jxlSupportsResponse(reply);

  fuzz::ThreadsSettled settled;
  fuzz::NullWriter w;
  {
    term::ConnInput in(std::make_shared<fuzz::ChunkReader>(reply, chunk));
    auto probe = term::probeSixel(in, w, std::chrono::seconds(30));
    fuzz::check(reply.starts_with(probe.raw));
    fuzz::check(probe.supported == (term::hasCTermID(probe.raw) || term::sixelParamsHave4(probe.raw)));
    drain(in);
  }
  {
    term::ConnInput in(std::make_shared<fuzz::ChunkReader>(reply, chunk));
    bool yes = term::probeJXLSupport(in, w, std::chrono::seconds(30));
    // The first complete answer decides, and a prefix of the reply never
    // holds an earlier complete one than the whole reply does.
    fuzz::check(yes == jxl);
    drain(in);
  }
  settled.wait();
  return 0;
}
