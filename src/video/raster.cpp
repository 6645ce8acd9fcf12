/*
 * Copies a sixel image while adding the picture size to its raster attributes, finding each by a
 * forward scan and appending the text between matches unchanged.
 */
#include "video/raster.h"

#include "base/text.h"

namespace vidlark::video {
namespace {
// Length of a run of decimal digits at s[i...].
std::size_t digits(std::string_view s, std::size_t i) {
  std::size_t n = 0;
  while (i + n < s.size() && s[i + n] >= '0' && s[i + n] <= '9') ++n;
  return n;
}
}  // namespace

void rewriteRaster(std::string_view image, int width, int height, std::string& out) {
  // image must not view out's own bytes, which are dropped here.
  out.clear();
  std::string size = strf(";%d;%d", width, height);
  std::size_t from = 0;
  for (std::size_t q = image.find('"'); q != std::string_view::npos; q = image.find('"', q + 1)) {
    std::size_t a = digits(image, q + 1);
    if (a == 0) continue;
    std::size_t semi = q + 1 + a;
    if (semi >= image.size() || image[semi] != ';') continue;
    std::size_t b = digits(image, semi + 1);
    if (b == 0) continue;
    std::size_t hash = semi + 1 + b;
    if (hash >= image.size() || image[hash] != '#') continue;
    out.append(image.substr(from, hash - from));
    out += size;
    // The "#" is left for the next copy, so with 440 x 320 "1;1#0 becomes "1;1;440;320#0.
    from = hash;
  }
  out.append(image.substr(from));
}

}  // namespace vidlark::video
