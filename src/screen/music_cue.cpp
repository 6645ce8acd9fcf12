/*
 * Frames a music string with its start and end bytes and sends it only where the layout allows
 * cues.
 */
#include "screen/music_cue.h"

#include "term/layout.h"

namespace vidlark::screen {

std::string musicCue(std::string_view music) {
  std::string s = "\033[|MB";
  s += music;
  s += '\016';
  return s;
}

void playCue(Writer& w, std::string_view music) {
  if (term::layout().cues) put(w, musicCue(music));
}

}  // namespace vidlark::screen
