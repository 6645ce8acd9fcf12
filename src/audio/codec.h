// The audio encodings the door can make with ffmpeg for SyncTERM's audio
// player, which decodes with libsndfile, and the order in which the door
// prefers them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

/// The four candidates in the order the terminal is asked about them: wav,
/// opus, vorbis, mp3. Every piece is 1.5 s of sound, so the terminal's queue
/// runs the same few seconds ahead whichever is chosen.
const std::vector<AudioCodec>& audioCodecs();

/// The environment variable that may name another order of preference.
inline constexpr const char* kAudioFormatsVariable = "VIDLARK_AUDIO_FORMATS";

/// The candidates in the order the door prefers them. Without a setting (or
/// an empty one): opus, vorbis, mp3, wav, since the compressed forms cost the
/// line a tenth of WAV or less. A setting is a comma-separated list of names
/// (case and blanks around a name ignored): exactly those formats, in that
/// order; a name twice counts once. Unknown names are left out and logged; a
/// setting with no known name gives the default order, logged.
std::vector<AudioCodec> codecPreference(std::optional<std::string_view> setting = std::nullopt);

}  // namespace vidlark::audio
