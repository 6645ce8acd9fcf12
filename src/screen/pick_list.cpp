/*
 * Draws a numbered list in the screen window and turns a key press into an index into the caller's
 * vector, or -1 when the caller leaves. Both public functions feed the shared showList, which
 * differs only by a ListTexts record, a title accessor and whether an empty list gets its own
 * screen. The text is composed once and the drawing closure replays it, first directly and then as
 * a screen layer while pick reads keys. Only the footer's row is worked out anew at each drawing.
 */
#include "screen/pick_list.h"

#include <algorithm>
#include <string>

#include "base/text.h"
#include "platform/log.h"
#include "screen/status.h"
#include "screen/tv.h"
#include "screen/title_text.h"
#include "source/ascii.h"
#include "term/control_sequence.h"
#include "term/keys.h"
#include "term/layout.h"
#include "term/redraw.h"

namespace vidlark::screen {

namespace {

// The wording of one list. headerFormat and countFormat must spell the count part alike, since the
// header's fill is measured from countFormat, which carries no colour codes.
struct ListTexts {
  const char* name;         // for the log
  const char* headerFormat;  // verbs: grey, the count, bright yellow
  const char* countFormat;
  // 51 less the width of the fixed heading: " CHANNEL GUIDE " takes 15 columns, leaving 36, and "
  // STREAM LIBRARY " takes 16, leaving 35.
  int fillBase;
  const char* footer;
  const char* status;
};

constexpr ListTexts kGuide = {"channel guide", " CHANNEL GUIDE %s%d results%s ", "%d results ", 36,
                              "press 1-9 or 0 for ch.10,  Q = back", "\33[93mselect a channel...\33[0m"};
constexpr ListTexts kLibrary = {"library", " STREAM LIBRARY %s%d saved%s ", "%d saved ", 35,
                                "press 1-9 or 0 for #10,  Q = back", "\33[93mselect a saved stream...\33[0m"};

constexpr std::size_t kMaxShown = 10;
constexpr std::size_t kTitleWidth = 49;

// The title in its column, padded with blanks to the column's width.
std::string shownTitle(std::string_view title) {
  ShownText t = titleForScreen(source::titleText(title), static_cast<int>(kTitleWidth));
  // Padding counts screen cells, not bytes. The subtraction is unsigned, so it relies on
  // titleForScreen giving at most kTitleWidth cells.
  return t.bytes + std::string(kTitleWidth - static_cast<std::size_t>(t.cells), ' ');
}

// The header and its fill, together 51 columns (10-60) for counts below 1000.
std::string header(const ListTexts& texts, int n) {
  std::string s = cursorPos(4, 10) + "\033[93m\033[1m";
  s += strf(texts.headerFormat, "\033[90m", n, "\033[93m");
  // For 12 results, "12 results " is 11 columns, so the fill is 25 and 15 + 11 + 25 makes 51.
  int fill = texts.fillBase - static_cast<int>(strf(texts.countFormat, n).size());
  s += "\033[0m\033[90m" + std::string(static_cast<std::size_t>(std::max(0, fill)), '\304') + "\033[0m";
  return s;
}

// Item i goes on row 5 + i. The modulo labels the tenth item 0, matching the key that pick maps to
// index 9.
std::string itemLine(std::size_t i, std::string_view title) {
  return cursorPos(5 + static_cast<int>(i), 10) +
         strf(" %s%d%s  %s%s", "\033[96m", static_cast<int>((i + 1) % 10), "\033[37m", shownTitle(title).c_str(),
              "\033[0m");
}

// The key loop shared by both lists: an index below n, or -1.
int pick(term::ConnInput& in, const ListTexts& texts, std::size_t n) {
  // n may exceed the ten items shown, but the keys reach no further than index 9. A digit without
  // an item is ignored: with two items, '3' gives 2, which is not below n. When no further key can
  // be read the result is -1, as for quitting.
  term::KeyReader keys(in, [&](std::uint8_t b) { vlogKey("%s: byte=0x%02x", texts.name, b); });
  for (;;) {
    auto k = keys.next();
    if (!k) return -1;
    if (k->key == term::Key::ctrlC || k->key == term::Key::escape) return -1;
    if (k->key == term::Key::redraw) {
      // Repaints through the registered layer and keeps waiting, so a redraw does not close the
      // list.
      term::redrawScreen();
      continue;
    }
    if (k->key != term::Key::text) continue;
    const std::uint8_t b = k->byte;
    if (b == 'q' || b == 'Q') return -1;
    if (b == '0' && n > 9) return 9;
    if (b >= '1' && b <= '9' && static_cast<std::size_t>(b - '1') < n) return b - '1';
  }
}

template <class Item, class TitleOf>
int showList(Writer& w, term::ConnInput& in, const ListTexts& texts, const std::vector<Item>& items,
             TitleOf titleOf, bool emptyScreen) {
  const int n = static_cast<int>(items.size());
  std::string s = "\033[40m" + header(texts, n);
  // Without emptyScreen an empty list falls through to the normal one: a count of 0, no items, and
  // a pick that only a leaving key or the end of input can finish.
  if (items.empty() && emptyScreen) {
    s += cursorPos(6, 11) + "\033[90mno saved streams yet\033[0m";
    s += cursorPos(8, 11) + "\033[90mpress any key to go back\033[0m";
    const term::DrawFn draw = [&](Writer& out) {
      clearScreenArea(out);
      put(out, s);
      setStatus(out, "\33[93mlibrary is empty...\33[0m");
    };
    draw(w);
    term::ScreenLayer layer(draw);
    term::waitForKey(in);
    return -1;
  }
  for (std::size_t i = 0; i < items.size() && i < kMaxShown; ++i) s += itemLine(i, titleOf(items[i]));
  const term::DrawFn draw = [&](Writer& out) {
    clearScreenArea(out);
    // The last row of the window moves with the layout.
    put(out, s + cursorPos(std::min(6 + n, term::layout().windowBottom), 11) + "\033[90m" + texts.footer +
                 "\033[0m");
    setStatus(out, texts.status);
  };
  draw(w);
  // Declared after s and draw, so it is destroyed before them, and it stays in place for the whole
  // of pick.
  term::ScreenLayer layer(draw);
  return pick(in, texts, items.size());
}

}  // namespace

int showSearchResults(Writer& w, term::ConnInput& in, const std::vector<source::SearchResult>& results) {
  return showList(w, in, kGuide, results, [](const source::SearchResult& r) -> const std::string& { return r.title; },
                  false);
}

int showLibrary(Writer& w, term::ConnInput& in, const std::vector<library::StreamEntry>& entries) {
  return showList(w, in, kLibrary, entries, [](const library::StreamEntry& e) -> const std::string& { return e.Title; },
                  true);
}

}  // namespace vidlark::screen
