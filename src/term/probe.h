// The start-up capability probes: queries written to the caller's terminal and
// replies gathered with a deadline. Sixel support comes from the DA1 and CTerm
// device-attribute replies; JPEG XL from SyncTERM's application-command query.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/io.h"
#include "term/conn_input.h"

namespace vidlark::term {

/// Every probe waits at most this long for its reply.
inline constexpr std::chrono::steady_clock::duration kProbeTimeout = std::chrono::seconds(2);

/// Given all bytes gathered so far; true when the reply is complete.
using ProbeStop = std::function<bool(std::string_view gathered)>;

/// Gathers bytes from in, 256 at most per read, until stop says the reply is
/// complete, the timeout has passed, or input fails. Returns what was gathered
/// (possibly empty). Bytes that arrive after the deadline stay in `in` for the
/// next reader.
std::string probeReadTimeout(ConnInput& in, std::chrono::steady_clock::duration timeout, const ProbeStop& stop);

struct SixelProbe {
  bool supported = false;
  std::string raw;  ///< every byte of the reply, possibly empty
};

/// Sends DA1 and the CTerm query in one write and judges the replies: sixel
/// when the CTerm identification appears or either reply lists parameter 4.
SixelProbe probeSixel(ConnInput& in, Writer& w, std::chrono::steady_clock::duration timeout = kProbeTimeout);

/// Sends SyncTERM's JPEG XL query; true only for a positive reply. A negative
/// reply does not end the wait early.
bool probeJXLSupport(ConnInput& in, Writer& w, std::chrono::steady_clock::duration timeout = kProbeTimeout);

/// Whether the first DA1 reply ("[?" ... "c") or the first CTerm reply
/// ("[<" ... "c") has a ";"-separated parameter that is exactly 4 once trimmed.
bool sixelParamsHave4(std::string_view text);

/// Whether bytes hold ESC "[=67;84;101;114;109;" (CTerm identifies itself).
bool hasCTermID(std::string_view bytes);

/// Whether the first ESC "[=1;" digit "-n" in bytes has the digit 1.
bool jxlSupportsResponse(std::string_view bytes);

}  // namespace vidlark::term
