// The audio encodings the door can make with ffmpeg for SyncTERM's audio
// player, which decodes with libsndfile, in the order of preference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vidlark::audio {

/// One candidate encoding. The empty codec (every field empty or zero) means
/// that the terminal plays no sound of its own.
struct AudioCodec {
  std::string name;                     ///< "wav", "opus", "vorbis", "mp3"; empty for no audio
  std::int32_t sfMajor = 0;             ///< libsndfile major format >> 16 (WAV 1, OGG 32, MPEG 35)
  std::int32_t sfMinor = 0;             ///< libsndfile subtype (PCM_16 2, VORBIS 96, OPUS 100, MPEG_LAYER_III 130)
  std::vector<std::string> ffmpegArgs;  ///< ffmpeg output options, the segment muxer and its container included
  std::string ext;                      ///< segment file extension, without the dot
  double segDur = 0;                    ///< segment length in seconds; also the streamer's pacing unit

  bool empty() const { return name.empty(); }
};

/// The four candidates, most preferred first: wav, opus, vorbis, mp3.
const std::vector<AudioCodec>& audioCodecs();

}  // namespace vidlark::audio
