// Picture fidelity measures for the tests and the benchmark: peak
// signal-to-noise ratio, plain and after a Gaussian blur that stands in for
// the eye averaging a dither pattern.
#pragma once

#include <cstdint>
#include <span>

namespace vidlark::sixel {

/// PSNR in dB of b against a over all samples (8-bit, any layout): 99 when
/// they are identical or empty, 0 when their sizes differ.
double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

/// psnr of two width x height RGB pictures after both are blurred with a
/// Gaussian of sigma pixels (kernel radius 3 sigma, edges repeated); 0 when a
/// size does not match.
double blurredPsnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, int width, int height,
                   double sigma = 1.0);

}  // namespace vidlark::sixel
