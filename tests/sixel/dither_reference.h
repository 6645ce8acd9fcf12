// The mapping of sixel::Ditherer written as plainly as it can be said, for
// the tests to compare every path with: each pixel, tile and rule in turn,
// nothing cached across frames, no vector code (its file is built without
// the compiler's vectoriser too). Slow on purpose; never in the door.
#pragma once

#include <cstdint>
#include <vector>

#include "sixel/image.h"
#include "sixel/palette.h"

namespace vidlark::sixel::testing {

/// One palette index per pixel, row-major, as Ditherer::map gives them; with
/// before (one index per pixel, the frame before's on the same palette) as
/// Ditherer::map with previous. The palette holds 1 to kMaxPaletteSize
/// entries; frame is valid.
std::vector<std::uint8_t> referenceMap(const RgbView& frame, const Palette& palette,
                                       const std::vector<std::uint8_t>* before = nullptr);

}  // namespace vidlark::sixel::testing
