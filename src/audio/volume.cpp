/*
 * Steps a channel's level within its range and formats it as a SyncTERM command.
 */
#include "audio/volume.h"

#include <algorithm>

#include "base/text.h"

namespace vidlark::audio {

void ChannelVolume::apply(term::SoundKey k) {
  switch (k) {
    case term::SoundKey::louder:
      muted = false;
      db = std::min(db + kStepDb, kHighestDb);
      break;
    case term::SoundKey::quieter:
      muted = false;
      db = std::max(db - kStepDb, kLowestDb);
      break;
    case term::SoundKey::mute:
      // db is left alone, so a second mute returns to the old level; louder while muted at -6
      // gives -3.
      muted = !muted;
      break;
  }
}

std::string ChannelVolume::command(int channel) const {
  if (muted) return strf("\033_SyncTERM:A;Volume;C=%d;V=0\033\\", channel);
  return strf("\033_SyncTERM:A;Volume;C=%d;V=%ddB\033\\", channel, db);
}

}  // namespace vidlark::audio
