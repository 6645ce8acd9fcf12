#include "term/probe.h"

#include <algorithm>

#include "base/text.h"
#include "platform/log.h"

namespace vidlark::term {

namespace {
constexpr std::size_t kProbeChunk = 256;
constexpr std::string_view kCTermID = "\x1b[=67;84;101;114;109;";
// DA1 (primary device attributes) followed by CTerm's own query.
constexpr std::string_view kSixelQuery = "\033[c\033[<c";
constexpr std::string_view kJXLQuery = "\033_SyncTERM:Q;JXL\033\\";
}  // namespace

std::string probeReadTimeout(ConnInput& in, std::chrono::steady_clock::duration timeout, const ProbeStop& stop) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string gathered;
  while (std::chrono::steady_clock::now() < deadline) {
    auto got = in.readSome(deadline, kProbeChunk);
    if (!got || got->empty()) break;
    gathered += *got;
    if (stop(gathered)) break;
  }
  return gathered;
}

bool sixelParamsHave4(std::string_view text) {
  for (std::string_view intro : {"[?", "[<"}) {
    auto at = text.find(intro);
    if (at == std::string_view::npos) continue;
    std::string_view rest = text.substr(at + intro.size());
    auto end = rest.find('c');
    if (end == std::string_view::npos) continue;
    for (std::string_view piece : split(rest.substr(0, end), ';'))
      if (trimSpace(piece) == "4") return true;
  }
  return false;
}

bool hasCTermID(std::string_view bytes) { return bytes.find(kCTermID) != std::string_view::npos; }

bool jxlSupportsResponse(std::string_view bytes) {
  constexpr std::string_view intro = "\x1b[=1;";
  for (auto at = bytes.find(intro); at != std::string_view::npos; at = bytes.find(intro, at + 1)) {
    std::string_view rest = bytes.substr(at + intro.size());
    if (rest.size() >= 3 && rest[0] >= '0' && rest[0] <= '9' && rest.substr(1, 2) == "-n") return rest[0] == '1';
  }
  return false;
}

SixelProbe probeSixel(ConnInput& in, Writer& w, std::chrono::steady_clock::duration timeout) {
  put(w, kSixelQuery);
  std::string raw = probeReadTimeout(in, timeout, [](std::string_view got) {
    return hasCTermID(got) || sixelParamsHave4(got) || std::count(got.begin(), got.end(), 'c') >= 2;
  });
  vlog("sixel probe: raw response %s", quote(raw).c_str());
  if (raw.empty()) return {};
  if (hasCTermID(raw)) return {true, raw};
  return {sixelParamsHave4(raw), raw};
}

bool probeJXLSupport(ConnInput& in, Writer& w, std::chrono::steady_clock::duration timeout) {
  put(w, kJXLQuery);
  std::string raw = probeReadTimeout(in, timeout, jxlSupportsResponse);
  vlog("jxl probe: raw response %s", quote(raw).c_str());
  return jxlSupportsResponse(raw);
}

}  // namespace vidlark::term
