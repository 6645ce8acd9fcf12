// A borrowed 8-bit RGB picture, the input of every sixel stage.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vidlark::sixel {

/// Not owned: the caller keeps the bytes alive while a stage runs. 3 bytes per
/// pixel (red, green, blue), rows top to bottom without padding; width and
/// height in pixels.
struct RgbView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;

  std::size_t pixels() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
  bool valid() const { return data != nullptr && width > 0 && height > 0; }
};

}  // namespace vidlark::sixel
