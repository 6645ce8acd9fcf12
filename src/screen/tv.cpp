#include "screen/tv.h"

#include <algorithm>
#include <string>

#include "base/text.h"
#include "library/settings.h"
#include "screen/cabinet.h"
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

std::string userInfo(const bbs::UserInfo& u) {
  const int row = term::layout().statusRow;
  std::string s = cursorPos(row, 1) + "\033[K" + cursorPos(row, 2);
  s += "\033[37mSIGNED ON: \033[93m" + u.handle;
  s += strf("\033[37m   NODE \033[93m%d\033[37m   TIME LEFT: \033[93m%dm\033[0m", u.nodeNumber, u.timeLeft);
  std::string_view hint = u.secLevel < library::libraryEditSecLevel() ? "[L]ib [Q]uit" : "[L]ib [A]dd [E]dit [Q]uit";
  s += cursorPos(row, std::max(1, 80 - static_cast<int>(hint.size())));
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

}  // namespace

void drawTV(Writer& w, const bbs::UserInfo& user) {
  put(w, "\033[2J\033[H\033[?25l\033[?7l\033[12h");
  put(w, cabinetPicture());
  std::string s = channelButtons();
  s += windowRows("\033[40m\033[90m", "\260");
  s += cursorPos(12, 29) + "\33[1m\33[97m  NO SIGNAL  \33[0m";
  s += userInfo(user);
  s += prompt();
  put(w, s);
}

void drawChannelButtons(Writer& w) { put(w, channelButtons()); }

void drawPrompt(Writer& w) { put(w, prompt()); }

void clearScreenArea(Writer& w) { put(w, windowRows("\033[40m\033[30m", " ") + "\033[0m"); }

void drawUserInfo(Writer& w, const bbs::UserInfo& user) { put(w, userInfo(user)); }

void drawNowPlaying(Writer& w, std::string_view title, std::string_view codecName, std::string_view audioLink) {
  const int row = term::layout().statusRow;
  std::string s = cursorPos(row, 1) + "\033[K" + cursorPos(row, 2);
  s += "\033[91m\033[5m\376 ON AIR \376\033[0m  ";
  bool titleShown = false;
  if (!codecName.empty()) {
    s += "\033[92m\257 SOUND: " + upper(codecName) + " \257  \033[0m";
  } else if (!audioLink.empty()) {
    s += "\033[96m\257 AUDIO \257 \033[93m";
    s += audioLink;
    s += "\033[0m";
    if (!title.empty() && title.size() + audioLink.size() + 23 < 70) {
      s += "   \033[90m\256 ";
      s += title;
      s += "\033[0m";
    }
    titleShown = true;
  } else {
    s += "\033[90m\257 SILENT \257  \033[0m";
  }
  if (!titleShown && !title.empty()) {
    s += "\033[93m";
    s += title;
    s += "\033[0m";
  }
  s += cursorPos(row, 71) + "\033[90m[Q=stop]\033[0m";
  put(w, s);
}

}  // namespace vidlark::screen
