// Base64 with the standard alphabet ("+", "/"), padded with "=", no line breaks.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vidlark {

/// Appends the encoding of data to out.
void appendBase64(std::span<const std::uint8_t> data, std::string& out);

inline std::string base64(std::span<const std::uint8_t> data) {
  std::string out;
  appendBase64(data, out);
  return out;
}

}  // namespace vidlark
