#include "screen/tv.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"
#include "library/settings.h"
#include "screen/cabinet.h"
#include "screen/status.h"
#include "screen/title_text.h"
#include "term/layout.h"
#include "term/line_editor.h"

namespace vidlark::screen {

namespace {

std::string channelButtons() {
  return cursorPos(8, 69) + "\033[93m\030\033[0m" + cursorPos(10, 69) + "\033[93m\031\033[0m";
}

std::string windowRows(std::string_view colours, std::string_view cell) {
  std::string s(colours);
  std::string row;
  for (int i = 0; i < kWindowWidth; ++i) row += cell;
  const term::Layout l = term::layout();
  for (int r = l.windowTop; r <= l.windowBottom; ++r) s += cursorPos(r, kWindowLeft) + row;
  return s;
}

std::atomic<int> minutesLeft{-1};
std::mutex nowPlayingMu;
std::string lastNowPlaying;  // under nowPlayingMu

std::string userInfo(const bbs::UserInfo& u) {
  const int shownMinutes = minutesLeft.load() >= 0 ? minutesLeft.load() : u.timeLeft;
  const int row = term::layout().statusRow;
  std::string_view hint = u.secLevel < library::libraryEditSecLevel() ? "[L]ib [Q]uit" : "[L]ib [A]dd [E]dit [Q]uit";
  const int hintCol = std::max(1, 80 - static_cast<int>(hint.size()));
  // From column 2 to a blank before the hint; the handle takes what the
  // other pieces leave.
  const int cells = hintCol - 3;
  std::vector<StatusPiece> pieces = {{"\033[37m", "SIGNED ON: "},    {"\033[93m", ""},
                                     {"\033[37m", "   NODE "},       {"\033[93m", strf("%d", u.nodeNumber)},
                                     {"\033[37m", "   TIME LEFT: "}, {"\033[93m", strf("%dm", shownMinutes)}};
  int others = 0;
  for (const auto& p : pieces) others += static_cast<int>(p.text.size());
  pieces[1].text = fitCells(asciiOnly(u.handle), cells - others);
  std::string s = cursorPos(row, 1) + "\033[K" + cursorPos(row, 2);
  s += fitPieces(pieces, cells);
  s += "\033[0m";
  s += cursorPos(row, hintCol);
  s += "\33[90m";
  s += hint;
  s += "\33[0m";
  return s;
}

std::string prompt() { return term::promptFrame("SEARCH / URL"); }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

constexpr int kNowPlayingFirstCol = 2;
constexpr int kNowPlayingLastCol = 79;
constexpr std::size_t kNowPlayingWidth = kNowPlayingLastCol - kNowPlayingFirstCol + 1;
// A title is cut to no fewer than this many cells, the cut mark included.
constexpr int kMinTitleCells = 6;
constexpr std::string_view kOnAir = "\376 ON AIR \376  ";
constexpr std::string_view kSilentLabel = "\257 SILENT \257  ";
constexpr std::string_view kAudioLabel = "\257 AUDIO \257 ";
constexpr std::string_view kTitleAfterLink = "   \256 ";

// Control bytes from outside would move the cursor or change modes.
std::string printable(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

// A label (CP437 bytes) in at most cells columns: whole, cut with the mark,
// or empty when fewer than kMinTitleCells would be left of a longer one.
std::string fitLabel(std::string_view label, int cells) {
  std::string t = printable(label);
  if (cells < 0) cells = 0;
  if (t.size() <= static_cast<std::size_t>(cells)) return t;
  if (cells < kMinTitleCells) return {};
  t.resize(static_cast<std::size_t>(cells - 1));
  return t + '\257';
}

}  // namespace

void drawTV(Writer& w, const bbs::UserInfo& user) {
  put(w, "\033[2J\033[H\033[?25l\033[?7l\033[12h");
  put(w, cabinetPicture());
  std::string s = channelButtons();
  s += windowRows("\033[40m\033[90m", "\260");
  s += cursorPos(12, 29) + "\33[1m\33[97m  NO SIGNAL  \33[0m";
  s += userInfo(user);
  s += prompt();
  noteStatusRow(StatusRow::callerLine);
  put(w, s);
}

void drawPlayingTV(Writer& w) {
  put(w, "\033[0m\033[2J\033[H\033[?25l\033[?7l\033[12h");
  put(w, cabinetPicture());
  put(w, channelButtons() + windowRows("\033[40m\033[30m", " ") + "\033[0m");
}

void drawChannelButtons(Writer& w) { put(w, channelButtons()); }

void drawPrompt(Writer& w) { put(w, prompt()); }

void clearScreenArea(Writer& w) { put(w, windowRows("\033[40m\033[30m", " ") + "\033[0m"); }

void clearPlaybackRows(Writer& w) {
  const term::Layout l = term::layout();
  put(w, "\033[0m" + cursorPos(l.statusRow, 1) + "\033[K" + cursorPos(l.promptRow, 1) + "\033[K");
}

void drawUserInfo(Writer& w, const bbs::UserInfo& user) {
  noteStatusRow(StatusRow::callerLine);
  put(w, userInfo(user));
}

void showMinutesLeft(int minutes) { minutesLeft.store(minutes < 0 ? -1 : minutes); }

void redrawNowPlaying(Writer& w) {
  std::string s;
  {
    std::lock_guard lk(nowPlayingMu);
    s = lastNowPlaying;
  }
  if (s.empty()) return;
  noteStatusRow(StatusRow::nowPlaying);
  put(w, s);
}

void drawNowPlaying(Writer& w, std::string_view title, std::string_view codecName, std::string_view audioLink) {
  const int row = term::layout().statusRow;
  std::string s = cursorPos(row, 1) + "\033[K" + cursorPos(row, kNowPlayingFirstCol);
  int col = kNowPlayingFirstCol;  // where the next cell goes
  auto add = [&](std::string_view colours, std::string_view text) {
    s += colours;
    s += text;
    s += "\033[0m";
    col += static_cast<int>(text.size());
  };
  auto room = [&] { return kNowPlayingLastCol + 1 - col; };
  // The title by its columns, in the terminal's encoding.
  auto addTitle = [&](std::string_view colours, std::string_view before, int cells) {
    const ShownText t = titleForScreen(title, cells - static_cast<int>(before.size()), kMinTitleCells);
    if (t.cells == 0) return;
    s += colours;
    s += before;
    s += t.bytes;
    s += "\033[0m";
    col += static_cast<int>(before.size()) + t.cells;
  };

  const std::string link = printable(audioLink);
  // A link longer than the row cannot be shown whole; cut, it would be no use.
  const bool browser = codecName.empty() && !link.empty() && link.size() <= kNowPlayingWidth;
  bool onAir = true;
  std::string_view label;
  std::string sound;
  if (!codecName.empty()) {
    sound = "\257 SOUND: " + upper(printable(codecName)) + " \257  ";
    label = sound;
  } else if (browser) {
    // The link is never cut: a caller types it into a browser. What does not
    // fit beside it goes, the title first, then the label, then the tag.
    label = kAudioLabel;
    if (kOnAir.size() + label.size() + link.size() > kNowPlayingWidth) label = {};
    if (kOnAir.size() + link.size() > kNowPlayingWidth) onAir = false;
  } else {
    label = kSilentLabel;
  }

  if (onAir) {
    s += "\033[91m\033[5m";
    s += kOnAir.substr(0, kOnAir.size() - 2);
    s += "\033[0m  ";
    col += static_cast<int>(kOnAir.size());
  }
  if (browser) {
    if (!label.empty()) {
      s += "\033[96m";
      s += label;
      col += static_cast<int>(label.size());
    }
    add("\033[93m", link);
    addTitle("\033[90m", kTitleAfterLink, room());
  } else {
    add(codecName.empty() ? "\033[90m" : "\033[92m", fitLabel(label, room()));
    addTitle("\033[93m", "", room());
  }
  {
    std::lock_guard lk(nowPlayingMu);
    lastNowPlaying = s;
  }
  noteStatusRow(StatusRow::nowPlaying);
  put(w, s);
}

}  // namespace vidlark::screen
