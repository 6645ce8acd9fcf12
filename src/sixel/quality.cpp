/*
 * Both measures end in one mean-squared-error formula. The blurred one first smooths each picture
 * in two one-dimensional passes and stays in doubles, so no rounding to 8 bits enters the
 * comparison. Sizes are checked before the shared helper runs, because it reads n elements of both
 * inputs unchecked.
 */
#include "sixel/quality.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vidlark::sixel {
namespace {

template <class A, class B>
double psnrOf(const A& a, const B& b, std::size_t n) {
  if (n == 0) return 99.0;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  if (sum <= 0) return 99.0;
  // A mean squared error of 1 gives 10 * log10(65025), about 48.1 dB; a sum of 0 would divide by
  // zero, hence the return above.
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

std::vector<double> blur(std::span<const std::uint8_t> rgb, int w, int h, double sigma) {
  const int radius = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
  std::vector<double> k(2 * radius + 1);
  double total = 0;
  for (int i = -radius; i <= radius; ++i) total += k[i + radius] = std::exp(-0.5 * i * i / (sigma * sigma));
  // The weights must add up to 1, or flat areas would change level.
  for (double& v : k) v /= total;
  auto at = [w](int x, int y) { return (static_cast<std::size_t>(y) * w + x) * 3; };
  std::vector<double> tmp(rgb.size()), out(rgb.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (int i = -radius; i <= radius; ++i) s += k[i + radius] * rgb[at(std::clamp(x + i, 0, w - 1), y) + c];
        tmp[at(x, y) + c] = s;
      }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (int i = -radius; i <= radius; ++i) s += k[i + radius] * tmp[at(x, std::clamp(y + i, 0, h - 1)) + c];
        out[at(x, y) + c] = s;
      }
  return out;
}

}  // namespace

double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return 0.0;
  return psnrOf(a, b, a.size());
}

double blurredPsnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, int width, int height,
                   double sigma) {
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
  // A negative size only makes n wrap as unsigned; the sign tests here reject it before n is used.
  if (width <= 0 || height <= 0 || a.size() != n || b.size() != n) return 0.0;
  return psnrOf(blur(a, width, height, sigma), blur(b, width, height, sigma), n);
}

}  // namespace vidlark::sixel
