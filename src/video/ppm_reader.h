// Raw PPM ("P6") pictures as ffmpeg's image2pipe writes them, back to back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/buffered_reader.h"
#include "base/error.h"

namespace vidlark::video {

/// One picture: width x height pixels, 3 bytes (red, green, blue) each, rows
/// top to bottom. The pixel buffer is reused from frame to frame.
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

/// One header token: white space (blank, TAB, LF, CR) and "#" comments to the
/// end of their line are skipped; the token ends at the next white-space
/// byte, which is consumed. A "#" inside a token is part of it. The stream's
/// end anywhere fails (eof set).
Result<std::string> readToken(BufferedReader& r);

/// Reads the next picture into frame. Fails with "bad PPM magic: %q" for a
/// first token other than "P6", "bad PPM dims" for a width or height that is
/// not a positive number, and an eof error when the stream ends before the
/// picture is complete (including before its first byte).
Status readPPM(BufferedReader& r, Frame& frame);

}  // namespace vidlark::video
