// Reads one DEC sixel image back into RGB pixels. The door itself never
// decodes; the tests and the benchmark measure the encoder's pictures with it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vidlark::sixel {

struct DecodedImage {
  int width = 0;   // pixels
  int height = 0;  // pixels
  std::vector<std::uint8_t> rgb;  // 3 bytes per pixel, rows top to bottom
};

/// Decodes the first sixel image in bytes: "\033P" (or the 8-bit DCS 0x90),
/// parameters, "q", the body, and "\033\\" (or ST 0x9C). The size is the raster
/// attributes' size or the painted extent, whichever is larger. Pixels never
/// painted and registers never defined are black; a colour definition takes
/// effect for the pixels painted after it. Colour definitions must be RGB in
/// percent. Fails on a missing introducer or terminator, an HLS or unknown
/// colour system, a register above 1023 or an image over 16384 pixels a side.
Result<DecodedImage> decode(std::string_view bytes);

}  // namespace vidlark::sixel
