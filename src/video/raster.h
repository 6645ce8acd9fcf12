// The raster-attribute rewrite applied to every encoded sixel image: the
// encoder writes "\"1;1" (aspect only) and the terminal is told the picture's
// size by inserting it, so "\"Pan;Pad#" becomes "\"Pan;Pad;width;height#".
#pragma once

#include <string>
#include <string_view>

namespace vidlark::video {

/// Copies image into out with every "\"<digits>;<digits>#" extended by
/// ";width;height" before the "#". out is cleared first; its capacity is kept.
void rewriteRaster(std::string_view image, int width, int height, std::string& out);

}  // namespace vidlark::video
