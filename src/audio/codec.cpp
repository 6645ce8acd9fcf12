/*
 * Keeps the one codec table that both the terminal queries and the codec choice walk from the top,
 * so moving a row changes which format wins when several can be decoded.
 */
#include "audio/codec.h"

namespace vidlark::audio {

const std::vector<AudioCodec>& audioCodecs() {
  // Built on the first call; callers share this one instance by reference.
  static const std::vector<AudioCodec> table = {
      {"wav", 1, 2,
       {"-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le", "-f", "segment", "-segment_format", "wav"}, "wav", 1.5},
      {"opus", 32, 100,
       {"-ar", "48000", "-ac", "2", "-c:a", "libopus", "-b:a", "64k", "-f", "segment", "-segment_format", "ogg"},
       "ogg", 6.0},
      {"vorbis", 32, 96,
       {"-ar", "44100", "-ac", "2", "-c:a", "libvorbis", "-q:a", "4", "-f", "segment", "-segment_format", "ogg"},
       "ogg", 6.0},
      {"mp3", 35, 130,
       {"-ar", "44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "96k", "-f", "segment", "-segment_format", "mp3"},
       "mp3", 6.0},
  };
  return table;
}

}  // namespace vidlark::audio
