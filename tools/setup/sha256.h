// SHA-256 (FIPS 180-4) over a byte stream, for checking downloaded programs
// against the digests their releases publish.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vidlark::setup {

class Sha256 {
 public:
  Sha256();
  void update(std::span<const std::uint8_t> data);
  void update(std::string_view data);
  /// The 32-byte digest; the object must not be updated afterwards.
  std::array<std::uint8_t, 32> finish();
  /// finish() as 64 lower-case hex digits.
  std::string finishHex();

 private:
  void block(const std::uint8_t* p);

  std::array<std::uint32_t, 8> h_;
  std::array<std::uint8_t, 64> buf_{};
  std::size_t bufLen_ = 0;
  std::uint64_t totalBytes_ = 0;
};

/// Lower-case hex SHA-256 of data.
std::string sha256Hex(std::string_view data);

}  // namespace vidlark::setup
