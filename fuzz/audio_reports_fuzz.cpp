// SyncTERM's replies to the audio queries, as the caller's terminal sent them.
#include "audio/probe.h"
#include "fuzz_io.h"

using namespace vidlark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto reports = audio::parseAudioReports(bytes);
  // Each report takes at least "\x1b[=7;0n": seven bytes of its own.
  fuzz::check(reports.size() * 7 <= bytes.size());
  for (const auto& r : reports) fuzz::check(!r.empty() && r.size() * 2 <= bytes.size());
  (void)audio::chooseAudioCodec(reports);
  return 0;
}
