/*
 * Turns button reporting on and off, decodes one report body and maps a left press to a channel
 * direction.
 */
#include "term/mouse.h"

#include <charconv>

namespace vidlark::term {

void enableMouseReporting(Writer& w) { put(w, kMouseOn); }
void disableMouseReporting(Writer& w) { put(w, kMouseOff); }

namespace {

// Takes one run of ASCII digits from the front of s.
bool takeNumber(std::string_view& s, int& out) {
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == 0) return false;
  // from_chars refuses a run too large for an int, so "<0;99999999999;7M" yields no report.
  auto [end, ec] = std::from_chars(s.data(), s.data() + n, out);
  if (ec != std::errc() || end != s.data() + n) return false;
  s.remove_prefix(n);
  return true;
}

bool takeChar(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<MouseReport> parseSGRMouse(std::string_view body) {
  MouseReport m;
  std::string_view s = body;
  if (!takeChar(s, '<') || !takeNumber(s, m.button) || !takeChar(s, ';') || !takeNumber(s, m.column) ||
      !takeChar(s, ';') || !takeNumber(s, m.row))
    return std::nullopt;
  // The rest must be exactly the final letter, so trailing bytes spoil the whole report.
  if (s != "M" && s != "m") return std::nullopt;
  m.pressed = s == "M";
  return m;
}

int channelButtonAt(const MouseReport& m) {
  // "<0;64;9M" gives 2, while its release "<0;64;9m" or column 72 gives 0.
  if (m.button != 0 || !m.pressed || m.column < 64 || m.column > 71) return 0;
  if (m.row == 7 || m.row == 8) return 1;
  if (m.row == 9 || m.row == 10) return 2;
  return 0;
}

}  // namespace vidlark::term
