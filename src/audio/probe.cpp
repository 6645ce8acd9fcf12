/*
 * Asks the terminal what it can decode and turns the replies into one codec. The queries are built
 * from the codec table; the raw replies are scanned for reports, each reduced to a list of
 * integers, and the preference order is then walked until a confirmed format turns up. A report's
 * first number tells its kind: 100 for the library, 101 for a format.
 */
#include "audio/probe.h"

#include <limits>
#include <map>
#include <utility>

#include "base/text.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace vidlark::audio {

namespace {

constexpr std::string_view kReportIntro = "\x1b[=7";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Matches ";" "-"? digit+ repeated, then "n", at s[at...]. Greedy matching is
// exact here: giving back a group or a digit never puts an "n" next.
bool matchReport(std::string_view s, std::size_t at, std::size_t& end, std::string_view& params) {
  std::size_t p = at;
  while (p < s.size() && s[p] == ';') {
    std::size_t q = p + 1;
    if (q < s.size() && s[q] == '-') ++q;
    std::size_t digits = q;
    while (q < s.size() && isDigit(s[q])) ++q;
    // A ";" with no digits after it leaves p on that ";", so the test for "n" fails: ";1;n" is no
    // report.
    if (q == digits) break;
    p = q;
  }
  if (p >= s.size() || s[p] != 'n') return false;
  params = s.substr(at, p - at);
  end = p + 1;
  return true;
}

}  // namespace

std::vector<std::vector<std::int32_t>> parseAudioReports(std::string_view bytes) {
  std::vector<std::vector<std::int32_t>> reports;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = bytes.find(kReportIntro, from);
    if (at == std::string_view::npos) break;
    std::size_t end = 0;
    std::string_view params;
    if (!matchReport(bytes, at + kReportIntro.size(), end, params)) {
      // Going on just past the failed intro's first byte still finds a whole report that begins
      // inside a broken one.
      from = at + 1;
      continue;
    }
    from = end;
    std::vector<std::int32_t> report;
    for (std::string_view piece : split(params, ';')) {
      // The parameters begin with ";", so the first piece is empty.
      if (piece.empty()) continue;
      auto v = parseInt(piece);
      // A dropped number moves the later ones left: ";101;99999999999;2;1" becomes 101, 2, 1,
      // which is too short to count as a format report below.
      if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
        continue;
      report.push_back(static_cast<std::int32_t>(*v));
    }
    if (!report.empty()) reports.push_back(std::move(report));
  }
  return reports;
}

AudioCodec chooseAudioCodec(const std::vector<std::vector<std::int32_t>>& reports,
                            const std::vector<AudioCodec>& preference) {
  bool present = false;
  std::map<std::pair<std::int32_t, std::int32_t>, bool> decodable;
  for (const auto& r : reports) {
    // Reading r[0] needs a non-empty report, which the parser guarantees by leaving empty ones
    // out; another caller must do the same. When reports repeat, the last one counts.
    if (r[0] == 100 && r.size() >= 2) {
      present = r[1] == 1;
    } else if (r[0] == 101 && r.size() >= 4) {
      // For example, 101, 32, 100, 1 marks the pair of opus as decodable.
      decodable[{r[1], r[2]}] = r[3] == 1;
    }
  }
  if (!present) {
    vlog("audio probe: no libsndfile on client, audio disabled");
    return {};
  }
  for (const AudioCodec& c : preference) {
    auto it = decodable.find({c.sfMajor, c.sfMinor});
    // A format the terminal never answered for is passed over just like one it refused.
    if (it != decodable.end() && it->second) {
      vlog("audio probe: using codec %s", c.name.c_str());
      return c;
    }
  }
  vlog("audio probe: libsndfile present but none of our candidate formats confirmed, audio disabled");
  return {};
}

std::string audioQueries() {
  // Application Program Commands: ESC "_" text ESC "\".
  std::string q = "\033_SyncTERM:Q;libsndfile\033\\";
  // The numbers sent here are the pair that chooseAudioCodec looks up later, so opus is asked
  // about as "32;100".
  for (const AudioCodec& c : audioCodecs()) q += strf("\033_SyncTERM:Q;libsndfileFormat;%d;%d\033\\", c.sfMajor, c.sfMinor);
  return q;
}

AudioCodec codecFromReplies(std::string_view replies) {
  vlog("audio probe: raw=%s", quote(replies).c_str());
  const auto setting = platform::getEnv(kAudioFormatsVariable);
  return chooseAudioCodec(parseAudioReports(replies),
                          codecPreference(setting ? std::optional<std::string_view>(*setting) : std::nullopt));
}

}  // namespace vidlark::audio
