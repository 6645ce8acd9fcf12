// SyncTERM's audio capability query: whether the terminal has libsndfile and
// which of the door's candidate encodings it can decode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audio/codec.h"

namespace vidlark::audio {

/// Every audio report ("\x1b[=7" then ";"-led signed decimals, then "n") in
/// bytes, left to right, as its integers. Numbers outside the 32-bit range are
/// dropped from their report; a report left without numbers is left out.
std::vector<std::vector<std::int32_t>> parseAudioReports(std::string_view bytes);

/// The first codec of preference that the reports confirm, or the empty
/// codec; logs the decision.
AudioCodec chooseAudioCodec(const std::vector<std::vector<std::int32_t>>& reports,
                            const std::vector<AudioCodec>& preference = codecPreference());

/// The five queries, one Application Program Command each: libsndfile, then
/// every candidate's format pair in table order. Sent inside the start-up
/// probe's one write.
std::string audioQueries();

/// Logs the raw replies and returns chooseAudioCodec's choice for the reports
/// among them, in the order kAudioFormatsVariable names (else the default).
/// No reports means the empty codec.
AudioCodec codecFromReplies(std::string_view replies);

}  // namespace vidlark::audio
