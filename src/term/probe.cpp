#include "term/probe.h"

#include <algorithm>

#include "base/text.h"
#include "platform/log.h"

namespace vidlark::term {

namespace {
constexpr std::size_t kProbeChunk = 256;
constexpr char kEsc = '\x1b';
// Longest reply body taken between ESC "[" and the final byte; the longest
// real one (SyncTERM's identification, a geometry answer) is well under this.
constexpr std::size_t kMaxReplyBody = 64;
constexpr std::string_view kCTermID = "\x1b[=67;84;101;114;109;";
constexpr std::string_view kJXLQuery = "\033_SyncTERM:Q;JXL\033\\";
// A letter that is two bytes in UTF-8 (U+00E9): a UTF-8 terminal draws one
// cell, a single-byte terminal two.
constexpr std::string_view kTwoByteLetter = "\xc3\xa9";
// Cells and pixels beyond these are not a real terminal's answer.
constexpr int kMaxCells = 999;
constexpr int kMaxCellPixels = 512;

// Takes the intermediate bytes 0x20-0x2F along with the parameter bytes, so the "-" in a reply
// such as "=1;1-n" does not break the sequence.
bool isParamByte(char c) { return c >= 0x20 && c <= 0x3f; }
bool isFinalByte(char c) { return c >= 0x40 && c <= 0x7e; }

// A reply's body (between ESC "[" and the final byte) split into its
// leading private marker and its numbers; nullopt when a piece is not a
// plain non-negative number.
struct Params {
  char marker = 0;  ///< one of "?<=>" or 0
  std::vector<int> n;
};

// "?2;0;640;400" gives marker '?' and the numbers 2, 0, 640, 400. An empty body is valid and has
// no numbers, but one bad piece rejects the whole body.
std::optional<Params> numbers(std::string_view body) {
  Params p;
  if (!body.empty() && std::string_view("?<=>").find(body[0]) != std::string_view::npos) {
    p.marker = body[0];
    body.remove_prefix(1);
  }
  if (body.empty()) return p;
  for (std::string_view piece : split(body, ';')) {
    // Six digits at most fit an int, so the cast below loses nothing; signs are refused before
    // parseInt sees them.
    if (piece.empty() || piece.size() > 6 || piece.front() == '-' || piece.front() == '+') return std::nullopt;
    auto v = parseInt(piece);
    if (!v) return std::nullopt;
    p.n.push_back(static_cast<int>(*v));
  }
  return p;
}

// Needs a complete sequence of at least three bytes, since size() - 3 would wrap on a shorter one:
// ESC "[8;25;80t" gives "8;25;80".
std::string_view bodyOf(std::string_view seq) { return seq.substr(2, seq.size() - 3); }

enum class Kind { other, da1, ctermId, ctermAttributes, cursor, window, graphics, syncterm, status };

Kind kindOf(std::string_view seq) {
  std::string_view body = bodyOf(seq);
  char final = seq.back();
  char marker = body.empty() ? 0 : body[0];
  switch (final) {
    case 'c':
      if (seq.starts_with(kCTermID)) return Kind::ctermId;
      if (marker == '?') return Kind::da1;
      if (marker == '<') return Kind::ctermAttributes;
      return Kind::other;
    case 'R': {
      auto p = numbers(body);
      return p && p->marker == 0 && p->n.size() == 2 ? Kind::cursor : Kind::other;
    }
    case 't': {
      auto p = numbers(body);
      return p && p->marker == 0 && p->n.size() == 3 && (p->n[0] == 4 || p->n[0] == 6 || p->n[0] == 8)
                 ? Kind::window
                 : Kind::other;
    }
    case 'S':
      return marker == '?' ? Kind::graphics : Kind::other;
    case 'n':
      if (body == "0" || body == "3") return Kind::status;
      return marker == '=' ? Kind::syncterm : Kind::other;
    default:
      return Kind::other;
  }
}

bool inRange(int v, int hi) { return v >= 1 && v <= hi; }
}  // namespace

std::string probeReadTimeout(ConnInput& in, std::chrono::steady_clock::duration timeout, const ProbeStop& stop) {
  // Fixed once for the whole probe, so bytes that trickle in cannot prolong it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string gathered;
  while (std::chrono::steady_clock::now() < deadline) {
    auto got = in.readSome(deadline, kProbeChunk);
    // A failed read and an empty one both end the wait, keeping what was gathered.
    if (!got || got->empty()) break;
    gathered += *got;
    if (stop(gathered)) break;
  }
  return gathered;
}

// Chunks may be cut anywhere: an unfinished sequence waits in pending_ and is scanned again from
// its ESC. ESC "[24;8" followed by "0R" in the next call makes one cursor report.
void ReplyScanner::feed(std::string_view bytes) {
  std::string buf = std::move(pending_);
  pending_.clear();
  buf += bytes;
  std::size_t i = 0;
  while (i < buf.size()) {
    if (buf[i] != kEsc) {
      typed_ += buf[i++];
      continue;
    }
    if (i + 1 == buf.size()) {
      pending_ = buf.substr(i);
      return;
    }
    // Only the ESC is passed on as typed; the next byte is looked at afresh, as it may be the ESC
    // of a reply.
    if (buf[i + 1] != '[') {
      typed_ += buf[i++];
      continue;
    }
    // The body scan ends after kMaxReplyBody bytes, so a long run of parameter bytes cannot make
    // pending_ grow without bound.
    std::size_t j = i + 2;
    while (j < buf.size() && isParamByte(buf[j]) && j - (i + 2) < kMaxReplyBody) ++j;
    if (j == buf.size()) {
      pending_ = buf.substr(i);
      return;
    }
    if (j < buf.size() && isFinalByte(buf[j])) {
      take(std::string_view(buf).substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    // Not a sequence a terminal answers with: the bytes are the caller's, and
    // the byte that broke it is looked at afresh (it may start a reply).
    typed_.append(buf, i, j - i);
    i = j;
  }
}

// Call once reading is over: a sequence still unfinished then, such as a lone ESC key, counts as
// typed.
void ReplyScanner::finish() {
  typed_ += pending_;
  pending_.clear();
}

void ReplyScanner::take(std::string_view seq) {
  Kind k = kindOf(seq);
  if (k == Kind::other) {
    // A complete sequence that is no answer, such as the cursor key ESC "[A", stays whole among
    // the typed bytes.
    typed_ += seq;
    return;
  }
  // CTerm's identification is its answer to the DA1 query, so it ends the wait as well. The "<"
  // attributes do not, because their query goes out before DA1.
  if (k == Kind::da1 || k == Kind::ctermId) haveDA1_ = true;
  replies_.emplace_back(seq);
}

CharsetSetting parseCharsetSetting(const std::optional<std::string>& value) {
  if (!value || value->empty() || equalsIgnoreCase(*value, "auto")) return CharsetSetting::automatic;
  if (equalsIgnoreCase(*value, "cp437")) return CharsetSetting::cp437;
  if (equalsIgnoreCase(*value, "utf8")) return CharsetSetting::utf8;
  vlog("VIDLARK_CHARSET=%s is none of auto, cp437, utf8: taken as auto", quote(*value).c_str());
  return CharsetSetting::automatic;
}

std::string probeQueries(std::string_view extraQueries) {
  std::string q;
  q += "\0337";                                                      // save the cursor
  q += cursorPos(1, 1) + std::string(kTwoByteLetter) + "\033[6n";    // encoding test
  q += cursorPos(1, 1) + "  ";                                       // erase its cells
  q += cursorPos(999, 999) + "\033[6n";                              // size: the cursor stops at the corner
  q += "\0338";                                                      // restore the cursor
  q += "\033[18t\033[16t\033[14t";                                   // text area in cells, cell and area in pixels
  q += "\033[?2;1;0S";                                               // sixel graphics geometry
  q += extraQueries;
  q += kJXLQuery;
  q += "\033[<c";                                                    // CTerm device attributes
  q += "\033[5n";                                                    // device status
  q += "\033[c";                                                     // DA1, answered last
  return q;
}

GeometryCell cellFromGeometry(int width, int height, int cols, int rows) {
  GeometryCell g;
  if (cols <= 0 || rows <= 0 || width <= 0 || height <= 0) return g;
  const bool wideCapped = width >= kXtermGraphicCap, highCapped = height >= kXtermGraphicCap;
  g.width = width / cols;
  g.height = height / rows;
  // A side at the cap says only that the text area is at least that large.
  // Monospace fonts are about 12 pixels wide for 25 high (xterm's 6x13,
  // 8x16, 12x23 and 13x27 among them), so the side the cap hid follows the
  // other, and never falls below what the capped answer already shows.
  const int atLeastWide = (kXtermGraphicCap + cols - 1) / cols, atLeastHigh = (kXtermGraphicCap + rows - 1) / rows;
  if (wideCapped && !highCapped) {
    g.width = std::max(atLeastWide, (g.height * 12 + 12) / 25);
    g.capped = ", its width at xterm's cap: from the height";
    g.cappedSides = 1;
  } else if (highCapped && !wideCapped) {
    g.height = std::max(atLeastHigh, (g.width * 25 + 6) / 12);
    g.capped = ", its height at xterm's cap: from the width";
    g.cappedSides = 1;
  } else if (wideCapped && highCapped) {
    g.width = atLeastWide;
    g.height = atLeastHigh;
    g.capped = ", both sides at xterm's cap: at least";
    g.cappedSides = 2;
  }
  return g;
}

ProbeFindings judgeReplies(const std::vector<std::string>& replies, CharsetSetting charset) {
  ProbeFindings f;
  TerminalInfo& t = f.terminal;
  std::string da;  // the device-attribute replies, for the log
  std::vector<Params> cursor;
  std::optional<Params> cells, cellPixels, areaPixels, geometry;
  for (const std::string& r : replies) {
    f.replies += r;
    Kind k = kindOf(r);
    auto p = numbers(bodyOf(r));
    switch (k) {
      case Kind::ctermId:
        t.cterm = true;
        da += r;
        break;
      case Kind::da1:
      case Kind::ctermAttributes:
        if (sixelParamsHave4(r)) t.sixel = true;
        da += r;
        break;
      case Kind::cursor:
        cursor.push_back(*p);
        break;
      case Kind::window:
        (p->n[0] == 8 ? cells : p->n[0] == 6 ? cellPixels : areaPixels) = *p;
        break;
      case Kind::status:
        t.statusReports = true;
        break;
      case Kind::graphics:
        // "?2;0;W;H": item 2 (geometry), status 0 (success), the area in pixels.
        if (p && p->n.size() == 4 && p->n[0] == 2 && p->n[1] == 0) geometry = *p;
        break;
      default:
        break;
    }
  }
  if (t.cterm) t.sixel = true;
  vlog("sixel: %s (device attributes %s)",
       t.sixel ? (t.cterm ? "yes, CTerm" : "yes, parameter 4") : "no", quote(da).c_str());

  // The first cursor report answers the encoding test at row 1, the second
  // the move to 999;999. A terminal that skipped one shows in the numbers.
  std::optional<int> testColumn;
  std::optional<Params> corner;
  for (const Params& c : cursor) {
    if (!testColumn && !corner && c.n[0] == 1 && (c.n[1] == 2 || c.n[1] == 3))
      testColumn = c.n[1];
    else if (!corner)
      corner = c;
  }
  const char* why;
  if (charset == CharsetSetting::cp437 || charset == CharsetSetting::utf8) {
    t.charset = charset == CharsetSetting::utf8 ? Charset::utf8 : Charset::cp437;
    why = "VIDLARK_CHARSET";
  } else if (t.cterm) {
    t.charset = Charset::cp437;
    why = "CTerm";
  } else if (testColumn) {
    t.charset = *testColumn == 2 ? Charset::utf8 : Charset::cp437;
    why = *testColumn == 2 ? "a two-byte letter moved the cursor one column" : "a two-byte letter moved the cursor two columns";
  } else {
    why = "no answer to the encoding test";
  }
  vlog("charset: %s (%s)", t.charset == Charset::utf8 ? "utf8" : "cp437", why);

  bool sizeLearnt = false;
  if (corner && inRange(corner->n[0], kMaxCells) && inRange(corner->n[1], kMaxCells)) {
    t.rows = corner->n[0];
    t.cols = corner->n[1];
    sizeLearnt = true;
    t.sizeReports = true;
    why = "cursor report";
  } else if (cells && inRange(cells->n[1], kMaxCells) && inRange(cells->n[2], kMaxCells)) {
    t.rows = cells->n[1];
    t.cols = cells->n[2];
    sizeLearnt = true;
    why = "window report";
  } else {
    why = "not learnt";
  }
  vlog("size: %dx%d cells (%s)", t.cols, t.rows, why);

  auto setCell = [&](int w, int h) {
    if (!inRange(w, kMaxCellPixels) || !inRange(h, kMaxCellPixels)) return false;
    t.cellWidth = w;
    t.cellHeight = h;
    return true;
  };
  std::string cellWhy = "not learnt";
  if (cellPixels && setCell(cellPixels->n[2], cellPixels->n[1])) {
    cellWhy = "cell size report";
  } else if (sizeLearnt && geometry) {
    const GeometryCell g = cellFromGeometry(geometry->n[2], geometry->n[3], t.cols, t.rows);
    // Both sides at a cap is a terminal's largest graphic, not its window:
    // a text area in pixels, where there is one, says more.
    if (!(g.cappedSides == 2 && areaPixels) && setCell(g.width, g.height))
      cellWhy = strf("sixel geometry %dx%d%s", geometry->n[2], geometry->n[3], g.capped ? g.capped : "");
  }
  if (t.cellWidth <= 0 && sizeLearnt && areaPixels &&
      setCell(areaPixels->n[2] / t.cols, areaPixels->n[1] / t.rows)) {
    cellWhy = strf("text area %dx%d pixels", areaPixels->n[2], areaPixels->n[1]);
  }
  vlog("cell: %dx%d pixels (%s)", t.cellWidth, t.cellHeight, cellWhy.c_str());

  vlog("status reports: %s", t.statusReports ? "answered" : "no answer");
  f.jxl = jxlSupportsResponse(f.replies);
  vlog("jpeg xl: %s", f.jxl ? "the terminal shows it" : "no");
  return f;
}

ProbeFindings probeTerminal(ConnInput& in, Writer& w, std::string_view extraQueries, CharsetSetting charset,
                            std::chrono::steady_clock::duration timeout) {
  put(w, probeQueries(extraQueries));
  ReplyScanner scan;
  std::size_t seen = 0;
  std::string raw = probeReadTimeout(in, timeout, [&](std::string_view got) {
    // got holds everything gathered so far; seen makes sure the scanner gets each byte once.
    scan.feed(got.substr(seen));
    seen = got.size();
    return scan.haveDA1() || scan.typed().size() >= kMaxTypedAhead;
  });
  // Must come before typed() is read, or an unfinished sequence would be lost to the prompt.
  scan.finish();
  in.unread(scan.typed());
  std::string replies;
  for (const auto& r : scan.replies()) replies += r;
  vlog("terminal probe: replies %s; %zu of %zu bytes were typed, kept for the prompt", quote(replies).c_str(),
       scan.typed().size(), raw.size());
  return judgeReplies(scan.replies(), charset);
}

// Whole pieces are compared: "[?62;4c" has parameter 4, "[?64c" does not.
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

// Looks for ESC "[=1;", one digit and "-n"; the first complete match decides, true only for digit
// 1, and incomplete ones are passed over.
bool jxlSupportsResponse(std::string_view bytes) {
  constexpr std::string_view intro = "\x1b[=1;";
  for (auto at = bytes.find(intro); at != std::string_view::npos; at = bytes.find(intro, at + 1)) {
    std::string_view rest = bytes.substr(at + intro.size());
    if (rest.size() >= 3 && rest[0] >= '0' && rest[0] <= '9' && rest.substr(1, 2) == "-n") return rest[0] == '1';
  }
  return false;
}

// DECSC/DECRC and the ANSI.SYS pair around it, as terminals of either kind
// keep only one of them.
std::string sizeQuery() { return "\0337\033[s" + cursorPos(kMaxCells, kMaxCells) + "\033[6n\033[u\0338"; }

SizeAnswer takeSizeReport(std::string_view bytes) {
  SizeAnswer a;
  for (std::size_t at = bytes.find("\033["); at != std::string_view::npos; at = bytes.find("\033[", at + 1)) {
    std::size_t end = at + 2;
    while (end < bytes.size() && isParamByte(bytes[end])) ++end;
    if (end >= bytes.size() || bytes[end] != 'R') continue;
    const auto p = numbers(bytes.substr(at + 2, end - at - 2));
    if (!p || p->marker != 0 || p->n.size() != 2 || !inRange(p->n[0], kMaxCells) || !inRange(p->n[1], kMaxCells)) continue;
    a.size = CellSize{p->n[1], p->n[0]};
    a.rest = std::string(bytes.substr(0, at)) + std::string(bytes.substr(end + 1));
    return a;
  }
  a.rest = std::string(bytes);
  return a;
}

std::optional<CellSize> measureSize(ConnInput& in, Writer& w, std::chrono::steady_clock::duration wait) {
  put(w, sizeQuery());
  std::optional<CellSize> size;
  std::string rest;
  const std::string got = probeReadTimeout(in, wait, [&](std::string_view bytes) {
    SizeAnswer a = takeSizeReport(bytes);
    if (!a.size) return false;
    size = a.size;
    rest = std::move(a.rest);
    return true;
  });
  in.unread(size ? rest : got);
  if (size) vlog("size: %dx%d cells (measured again)", size->cols, size->rows);
  else vlog("size: no answer to the size query");
  return size;
}

}  // namespace vidlark::term
