// ffmpeg's picture pipe: PPM pictures back to back, read through a buffered
// reader whose size and source read lengths the input chooses.
#include "fuzz_io.h"
#include "video/ppm_reader.h"

using namespace vidlark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputCursor in(data, size);
  std::size_t capacity = 1 + in.byte() % 64;
  std::size_t chunk = 1 + in.byte();
  fuzz::ChunkReader src(in.rest(), chunk);
  BufferedReader r(src, capacity);
  video::Frame frame;
  std::size_t consumed = 0;
  for (;;) {
    auto st = video::readPPM(r, frame);
    if (!st) break;
    fuzz::check(frame.width > 0 && frame.height > 0);
    fuzz::check(frame.rgb.size() == static_cast<std::size_t>(frame.width) * frame.height * 3);
    // Each picture needs at least "P6 1 1 1 " and its pixels.
    consumed += 9 + frame.rgb.size();
    fuzz::check(consumed <= in.rest().size());
  }
  return 0;
}
