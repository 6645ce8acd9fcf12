/*
 * Turns a dropfile into a UserInfo. The file is read with a size limit and cut into lines, which
 * go to one of two parsers, chosen by file name first and by content only when the name does not
 * decide. Errors come only from reading and splitting: the parsers take a missing line as empty
 * and a malformed number as 0. Names and the BBS id are filtered to printable ASCII before they
 * are stored.
 */
#include "bbs/dropfile.h"

#include <limits>

#include "base/ascii.h"
#include "base/text.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace vidlark::bbs {

// Blank lines are kept, because the parsers find fields by position: "a\r\n\r\nb" gives "a", ""
// and "b". A final line break adds no extra line, and empty content gives no lines.
Result<std::vector<std::string>> splitDropfileLines(std::string_view content) {
  std::vector<std::string> lines;
  while (!content.empty()) {
    auto nl = content.find('\n');
    std::string_view line;
    if (nl == std::string_view::npos) {
      if (content.size() > kMaxDropfileLine) return fail("dropfile line too long");
      line = content;
      content = {};
    } else {
      // The line break counts towards the limit here, so a terminated line can hold one byte less
      // than an unterminated last line.
      if (nl + 1 > kMaxDropfileLine) return fail("dropfile line too long");
      line = content.substr(0, nl);
      content.remove_prefix(nl + 1);
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    lines.emplace_back(line);
  }
  return lines;
}

Result<std::vector<std::string>> readDropfileLines(const std::string& path) {
  auto content = platform::readFile(path, kMaxDropfileBytes);
  if (!content) return fail(content.error());
  return splitDropfileLines(*content);
}

// The whole text must be a number: "12a", " 5" and a lone "-" all give 0. Values outside 32 bits
// are clamped to the nearest bound.
std::int32_t parseDropfileNumber(std::string_view s) {
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  bool neg = false;
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    neg = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  std::int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    // Growth stops once v passes 2147483648, so v stays below 21474836490 and cannot overflow 64
    // bits. The loop still runs on, so a later non-digit gives 0.
    if (v <= hi + 1) v = v * 10 + (c - '0');  // saturates just past the bound
  }
  if (neg) return static_cast<std::int32_t>(-v < lo ? lo : -v);
  return static_cast<std::int32_t>(v > hi ? hi : v);
}

namespace {
// Guarantees that indexes below n exist, with empty strings for missing lines; longer input is
// left whole.
std::vector<std::string> padded(std::vector<std::string> lines, std::size_t n) {
  if (lines.size() < n) lines.resize(n);
  return lines;
}
}  // namespace

UserInfo parseDoor32(std::vector<std::string> lines) {
  auto l = padded(std::move(lines), 11);
  UserInfo u;
  u.commType = parseDropfileNumber(l[0]);
  u.socketFD = parseDropfileNumber(l[1]);
  u.baud = parseDropfileNumber(l[2]);
  u.bbsID = asciiOnly(l[3]);
  u.userRec = parseDropfileNumber(l[4]);
  u.realName = asciiOnly(l[5]);
  u.handle = asciiOnly(l[6]);
  u.secLevel = parseDropfileNumber(l[7]);
  u.timeLeft = parseDropfileNumber(l[8]);
  u.emulation = parseDropfileNumber(l[9]);
  u.nodeNumber = parseDropfileNumber(l[10]);
  // The handle is logged as it stood in the file, before asciiOnly, so quote() is needed to escape
  // its control bytes.
  vlog("DOOR32.SYS: handle=%s secLevel=%d time=%dm emu=%d node=%d", quote(l[6]).c_str(), u.secLevel,
       u.timeLeft, u.emulation, u.nodeNumber);
  return u;
}

UserInfo parseDoorSys(std::vector<std::string> lines) {
  auto l = padded(std::move(lines), 24);
  UserInfo u;
  u.baud = parseDropfileNumber(l[1]);
  u.realName = asciiOnly(l[9]);
  // One name line serves as both real name and handle.
  u.handle = u.realName;
  u.secLevel = parseDropfileNumber(l[14]);
  u.timeLeft = parseDropfileNumber(l[18]);
  // Emulation and node number are fixed at 1 here, not taken from the file.
  u.emulation = 1;
  u.nodeNumber = 1;
  vlog("DOOR.SYS: name=%s secLevel=%d time=%dm", quote(l[9]).c_str(), u.secLevel, u.timeLeft);
  return u;
}

DropfileKind kindByContent(const std::vector<std::string>& lines) {
  // An index past the end reads as an empty line, so an empty list needs no special case.
  auto line = [&](std::size_t i) { return i < lines.size() ? std::string_view(trimSpace(lines[i])) : std::string_view{}; };
  // DOOR.SYS opens with its serial port ("COM1:", "COM0:" for a local or
  // network caller) and runs to 31 or 52 lines; DOOR32.SYS opens with its
  // comm type, 0 to 2, and has 11.
  std::string first = toLower(std::string(line(0)));
  if (first.size() >= 4 && first.starts_with("com") && first.ends_with(":")) return DropfileKind::doorSys;
  if (first == "0" || first == "1" || first == "2") return DropfileKind::door32;
  // Trailing blank lines do not count: 11 filled lines followed by 15 blank ones make 11, below
  // the threshold of 20.
  std::size_t used = lines.size();
  while (used > 0 && line(used - 1).empty()) --used;
  if (used >= 20) return DropfileKind::doorSys;
  return DropfileKind::unknown;
}

Result<UserInfo> loadDoor32(const std::string& path) {
  auto read = readDropfileLines(path);
  if (!read) return fail(read.error());
  return parseDoor32(std::move(*read));
}

Result<UserInfo> loadDoor(const std::string& path) {
  auto read = readDropfileLines(path);
  if (!read) return fail(read.error());
  return parseDoorSys(std::move(*read));
}

Result<UserInfo> loadDropfile(const std::string& path) {
  std::string name = toLower(platform::baseName(path));
  // The name match ignores case and accepts a substring, and it wins without a look at the
  // content.
  if (contains(name, "door32")) return loadDoor32(path);
  if (contains(name, "door.sys")) return loadDoor(path);
  auto read = readDropfileLines(path);
  if (!read) return fail(read.error());
  switch (kindByContent(*read)) {
    case DropfileKind::doorSys:
      vlog("dropfile %s: read as DOOR.SYS by its content", quote(platform::baseName(path)).c_str());
      return parseDoorSys(std::move(*read));
    case DropfileKind::door32:
      vlog("dropfile %s: read as DOOR32.SYS by its content", quote(platform::baseName(path)).c_str());
      return parseDoor32(std::move(*read));
    case DropfileKind::unknown: break;
  }
  vlog("dropfile %s: neither DOOR32.SYS nor DOOR.SYS by its content; reading it as DOOR32.SYS",
       quote(platform::baseName(path)).c_str());
  // Unrecognised content is not an error: a file with no lines yields zeros and empty strings for
  // the parsed fields.
  return parseDoor32(std::move(*read));
}

}  // namespace vidlark::bbs
