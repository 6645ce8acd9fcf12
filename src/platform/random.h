// Bytes from the operating system's cryptographically secure random source,
// for anything that must not be guessed (tokens in links).
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

namespace vidlark::platform {

/// Fills out completely, or fails with the system's reason; never falls back
/// to a weaker source.
Status secureRandom(std::span<std::uint8_t> out);

}  // namespace vidlark::platform
