/*
 * Cuts titles by the columns they occupy rather than by their bytes. titleForScreen converts to
 * the terminal's encoding as it goes, while cutTitle stays in UTF-8 and never consults the layout.
 * Both step through the text by decoded length, so a character is never split.
 */
#include "screen/title_text.h"

#include "base/utf8.h"
#include "term/layout.h"
#include "term/terminal_writer.h"

namespace vidlark::screen {
namespace {

// One character as it goes out: its bytes and columns in the encoding.
struct Piece {
  std::string bytes;
  int cells = 0;
};

Piece pieceFor(char32_t cp, bool utf8Terminal) {
  Piece p;
  if (utf8Terminal) {
    utf8::append(p.bytes, cp);
    p.cells = utf8::columns(cp);
    return p;
  }
  // CP437 has no combining marks; the letter they sat on stays.
  if (utf8::isCombining(cp)) return p;
  // A negative result means CP437 has no byte for the character.
  const int b = term::cp437ByteFor(cp);
  p.bytes = b < 0 ? std::string("?") : std::string(1, static_cast<char>(b));
  p.cells = 1;
  return p;
}

}  // namespace

ShownText titleForScreen(std::string_view title, int cells, int minCells) {
  const bool utf8Terminal = term::layout().utf8;
  // Two candidates grow in one pass. With 5 cells, ABCDE ends as whole; ABCDEF overflows at F and
  // falls back to cut, ABCD plus the mark.
  std::string whole, cut;
  int wholeCells = 0, cutCells = 0;
  bool fits = true, cutFull = false;
  for (std::size_t i = 0; i < title.size();) {
    const utf8::Decoded d = utf8::decode(title, i);
    i += d.len;
    if (d.cp == utf8::kInvalid || utf8::isControlOrFormat(d.cp)) continue;
    const Piece p = pieceFor(d.cp, utf8Terminal);
    if (wholeCells + p.cells > cells) {
      fits = false;
      break;
    }
    whole += p.bytes;
    wholeCells += p.cells;
    // What is kept when a cut mark needs the last column.
    if (!cutFull && cutCells + p.cells <= cells - 1) {
      cut += p.bytes;
      cutCells += p.cells;
    } else {
      // Once a character is refused, later ones must be too: a narrower letter would close up the
      // gap, and a combining mark would land on the wrong letter.
      cutFull = true;
    }
  }
  ShownText out;
  if (fits) {
    out.bytes = utf8Terminal && !whole.empty() ? term::rawText(whole) : whole;
    out.cells = wholeCells;
    return out;
  }
  if (cells < minCells || cells < 1) return out;
  // The mark is a CP437 byte, not UTF-8, so it stays outside rawText.
  out.bytes = (utf8Terminal && !cut.empty() ? term::rawText(cut) : cut) + "\257";
  // This can be less than cells: four double-width characters in 6 cells keep two, giving 4 + 1 =
  // 5.
  out.cells = cutCells + 1;
  return out;
}

std::string cutTitle(std::string_view title, int cells) {
  if (utf8::columns(title) <= cells) return std::string(title);
  std::string out;
  int used = 0;
  for (std::size_t i = 0; i < title.size();) {
    const utf8::Decoded d = utf8::decode(title, i);
    // Invalid bytes are copied and counted as one column here, whereas titleForScreen drops them.
    const int w = d.cp == utf8::kInvalid ? 1 : utf8::columns(d.cp);
    if (used + w > cells - 1) break;
    out.append(title.substr(i, d.len));
    used += w;
    i += d.len;
  }
  return out + "\u00bb";
}

}  // namespace vidlark::screen
