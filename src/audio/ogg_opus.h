// Ogg Opus pieces cut from one stream. Every piece that ffmpeg's segment
// muxer writes carries the stream's OpusHead, whose pre-skip (312 samples at
// 48 kHz from libopus) tells a decoder to drop that much from the start: right
// for the stream's first piece, whose start is the encoder's priming, but in
// every later piece it drops 6.5 ms of real sound. libsndfile (SyncTERM's
// decoder) and ffmpeg both do: in 1.5 s pieces, 0.26 s a minute by which the
// sound would run ahead of its picture.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vidlark::audio {

/// Sets the pre-skip of the OpusHead in bytes (an Ogg Opus file: its first
/// page holds the OpusHead packet) to 0 and writes the page's checksum anew.
/// False, bytes unchanged, when the first page is not a whole OpusHead page.
bool clearOpusPreSkip(std::string& bytes);

/// The Ogg page checksum (CRC-32, polynomial 0x04c11db7, no reflection, from
/// 0) of data.
std::uint32_t oggChecksum(std::string_view data);

}  // namespace vidlark::audio
