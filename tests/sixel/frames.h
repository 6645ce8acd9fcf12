// Pictures for the sixel tests: built in code, or decoded from a fixture by
// the real ffmpeg.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "sixel/decoder.h"
#include "sixel/image.h"
#include "sixel/palette.h"

namespace vidlark::sixel::testing {

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;

  Picture() = default;
  Picture(int w, int h, Rgb fill = {}) : width(w), height(h), rgb(static_cast<std::size_t>(w) * h * 3) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) set(x, y, fill);
  }
  RgbView view() const { return RgbView{rgb.data(), width, height}; }
  void set(int x, int y, Rgb c) {
    std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }
  Rgb at(int x, int y) const {
    const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    return Rgb{p[0], p[1], p[2]};
  }
};

inline Rgb pixelOf(const DecodedImage& img, int x, int y) {
  const std::uint8_t* p = img.rgb.data() + (static_cast<std::size_t>(y) * img.width + x) * 3;
  return Rgb{p[0], p[1], p[2]};
}

/// A colour that goes through a colour definition unchanged: every channel a
/// whole percent as a terminal shows it.
inline Rgb exact(int rp, int gp, int bp) { return Rgb{percentToLevel(rp), percentToLevel(gp), percentToLevel(bp)}; }

/// ffmpeg's picture(s) for input args, scaled to width x height, as raw RGB;
/// nullopt when ffmpeg cannot be run or fails.
inline std::optional<std::vector<Picture>> ffmpegPictures(std::vector<std::string> input, int width, int height,
                                                          int frames) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error"};
  argv.insert(argv.end(), input.begin(), input.end());
  const std::string scale = "scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=bicubic";
  const std::vector<std::string> output = {"-vf",      scale,       "-frames:v", std::to_string(frames), "-f",
                                           "rawvideo", "-pix_fmt", "rgb24",     "pipe:1"};
  argv.insert(argv.end(), output.begin(), output.end());
  auto run = platform::runToEnd(argv);
  const std::size_t size = static_cast<std::size_t>(width) * height * 3;
  if (!run || !run->status.success() || run->out.size() != size * frames) return std::nullopt;
  std::vector<Picture> out;
  for (int i = 0; i < frames; ++i) {
    Picture p(width, height);
    std::copy_n(run->out.data() + i * size, size, p.rgb.data());
    out.push_back(std::move(p));
  }
  return out;
}

inline std::string fixture(const std::string& name) { return std::string(VIDLARK_TEST_DATA) + "/sixel/" + name; }

}  // namespace vidlark::sixel::testing
