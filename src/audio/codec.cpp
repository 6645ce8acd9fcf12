/*
 * Holds the one table of candidate encodings and turns an optional comma-separated setting into an
 * ordered list of copies of its entries. The default order and a parsed setting both find their
 * entries by name in that table. A setting is handled piece by piece, and the default order stands
 * in when no piece names an entry.
 */
#include "audio/codec.h"

#include <algorithm>

#include "base/text.h"
#include "platform/log.h"

namespace vidlark::audio {

const std::vector<AudioCodec>& audioCodecs() {
  // Opus at 64 kbit/s and MP3 at 96 kbit/s take 1/22 and 1/15 of WAV's
  // 1411 kbit/s; Vorbis at quality 4 about 1/11.
  static const std::vector<AudioCodec> table = {
      {"wav", 1, 2,
       {"-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le", "-f", "segment", "-segment_format", "wav"}, "wav", 1.5},
      {"opus", 32, 100,
       {"-ar", "48000", "-ac", "2", "-c:a", "libopus", "-b:a", "64k", "-f", "segment", "-segment_format", "ogg"},
       "ogg", 1.5},
      {"vorbis", 32, 96,
       {"-ar", "44100", "-ac", "2", "-c:a", "libvorbis", "-q:a", "4", "-f", "segment", "-segment_format", "ogg"},
       "ogg", 1.5},
      {"mp3", 35, 130,
       {"-ar", "44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "96k", "-f", "segment", "-segment_format", "mp3"},
       "mp3", 1.5},
  };
  return table;
}

namespace {

// The match is case-sensitive, so callers pass lower-case names. The pointer leads into the static
// table and stays valid after the call.
const AudioCodec* byName(std::string_view name) {
  for (const AudioCodec& c : audioCodecs())
    if (c.name == name) return &c;
  return nullptr;
}

std::vector<AudioCodec> defaultPreference() {
  std::vector<AudioCodec> v;
  // Each name here must be in the table, since the lookup's result is dereferenced without a null
  // test.
  for (std::string_view n : {"opus", "vorbis", "mp3", "wav"}) v.push_back(*byName(n));
  return v;
}

}  // namespace

std::vector<AudioCodec> codecPreference(std::optional<std::string_view> setting) {
  if (!setting || trimSpace(*setting).empty()) return defaultPreference();
  std::vector<AudioCodec> v;
  for (std::string_view piece : split(*setting, ',')) {
    std::string name(trimSpace(piece));
    if (name.empty()) continue;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    const AudioCodec* c = byName(name);
    if (!c) {
      vlog("audio: %s names no format the door makes: %s", kAudioFormatsVariable, quote(name).c_str());
      continue;
    }
    // The first mention fixes the place: "mp3,opus,MP3" gives mp3, then opus.
    if (std::none_of(v.begin(), v.end(), [&](const AudioCodec& k) { return k.name == c->name; })) v.push_back(*c);
  }
  if (v.empty()) {
    vlog("audio: %s=%s has no known format, using opus,vorbis,mp3,wav", kAudioFormatsVariable,
         quote(*setting).c_str());
    return defaultPreference();
  }
  return v;
}

}  // namespace vidlark::audio
