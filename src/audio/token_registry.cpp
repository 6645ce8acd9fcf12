/*
 * Keeps one process-wide map from random token to playback entry. Registering, revoking and
 * looking up each hold the same mutex throughout, so they can run on different threads. A lookup
 * returns a copy, which outlives a revoke, though the control pointer inside it is still borrowed.
 */
#include "audio/token_registry.h"

#include <array>
#include <map>
#include <mutex>

#include "platform/random.h"

namespace vidlark::audio {

namespace {

std::mutex registryMu;
// Call only with registryMu held: the map has no lock of its own.
std::map<std::string, AudioRegEntry>& registry() {
  static std::map<std::string, AudioRegEntry> entries;
  return entries;
}

}  // namespace

Result<std::string> genToken() {
  std::array<std::uint8_t, kTokenDigits / 2> bytes{};
  if (auto ok = platform::secureRandom(bytes); !ok) return fail(ok.error());
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (std::uint8_t b : bytes) {
    // High half first, so byte 0x3a becomes "3a" and 8 bytes fill 16 digits.
    token += digits[b >> 4];
    token += digits[b & 0x0f];
  }
  return token;
}

Result<std::string> registerAudio(const std::string& url, const term::PlaybackControl* control) {
  std::lock_guard lk(registryMu);
  auto token = genToken();
  if (!token) return token;
  registry()[*token] = AudioRegEntry{url, std::chrono::steady_clock::now(), control};
  return token;
}

bool revokeAudio(const std::string& token) {
  std::lock_guard lk(registryMu);
  return registry().erase(token) > 0;
}

std::optional<AudioRegEntry> lookupAudio(const std::string& token) {
  std::lock_guard lk(registryMu);
  auto it = registry().find(token);
  if (it == registry().end()) return std::nullopt;
  return it->second;
}

}  // namespace vidlark::audio
