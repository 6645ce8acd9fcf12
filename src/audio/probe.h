// SyncTERM's audio capability query: whether the terminal has libsndfile and
// which of the door's candidate encodings it can decode.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "audio/codec.h"
#include "base/io.h"
#include "term/conn_input.h"
#include "term/probe.h"

namespace vidlark::audio {

/// Every audio report ("\x1b[=7" then ";"-led signed decimals, then "n") in
/// bytes, left to right, as its integers. Numbers outside the 32-bit range are
/// dropped from their report; a report left without numbers is left out.
std::vector<std::vector<std::int32_t>> parseAudioReports(std::string_view bytes);

/// The codec the reports select (table order decides), or the empty codec;
/// logs the decision.
AudioCodec chooseAudioCodec(const std::vector<std::vector<std::int32_t>>& reports);

/// Writes the five queries, gathers replies until five reports have arrived or
/// timeout has passed, logs the raw reply and returns chooseAudioCodec's
/// choice. Never fails: no reply means the empty codec. Writes without any
/// lock; only for start-up, before anything else writes to the caller.
AudioCodec probeAudioSupport(term::ConnInput& in, Writer& w,
                             std::chrono::steady_clock::duration timeout = term::kProbeTimeout);

}  // namespace vidlark::audio
