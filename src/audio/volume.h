// The level of the door's SyncTERM sound channel. SyncTERM starts a channel
// at -12 dB; the door sets 0 dB (the file's own level) when a playback's
// sound starts, and the caller steps it down and up again or mutes it.
#pragma once

#include <string>

#include "term/key_pump.h"

namespace vidlark::audio {

struct ChannelVolume {
  static constexpr int kStepDb = 3;
  static constexpr int kLowestDb = -30;
  static constexpr int kHighestDb = 0;  ///< the file's level: SyncTERM is not asked to amplify

  int db = kHighestDb;  ///< kLowestDb..kHighestDb, in kStepDb steps
  bool muted = false;

  /// A key's effect: louder and quieter unmute and step by kStepDb within the
  /// range; mute toggles.
  void apply(term::SoundKey k);
  /// The APC that sets channel to this level: "V=<db>dB", or "V=0" (silence
  /// on SyncTERM's 0-100 scale) while muted.
  std::string command(int channel) const;
  bool operator==(const ChannelVolume&) const = default;
};

}  // namespace vidlark::audio
