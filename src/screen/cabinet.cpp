#include "screen/cabinet.h"

#include <array>
#include <string>

namespace vidlark::screen {

namespace {

// Each row of the picture is a glyph map and a colour map of 78 cells
// (columns 2-79).
//
// Glyphs: ' ' blank, '#' full block, '+' medium shade, '.' light shade,
// 'v' lower half block, '^' upper half block, '[' left half block,
// ']' right half block, 'o' small square.
//
// Colours (foreground on background): w brown on brown (wood), g black on
// brown (grain, the panel's top and bottom edges), e brown on black (the
// cabinet's rounded edges and the speaker cloth), x white on brown
// (the lit side of the screen frame), t light grey on brown (its shaded side),
// k black, s light grey on black, n white on black, d dark grey on black,
// l bright yellow on black (the power lamp).
struct Row {
  const char* glyphs;
  const char* colours;
};

constexpr std::array<Row, 23> kRows = {{
    {" vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv ",
     "keeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeek"},
    {"]     vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv vvvvvvvvvvvv [",
     "ewwwwwxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxwggggggggggggwe"},
    {"]     #                                                       #  ^^^^^^^^^^  [",
     "ewwwwwxkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkktwksssssssssskwe"},
    {"] .   #                                                       #  ^^^^^^^^^^  [",
     "ewgwwwxkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkktwksssssssssskwe"},
    {"] .   #                                                       #  ^^^^^^^^^^  [",
     "ewgwwwxkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkktwksssssssssskwe"},
    {"] .   #                                                       #  ^^^^^^^^^^  [",
     "ewgwwwxkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkktwksssssssssskwe"},
    {"] .   #                                                       # vvvvvvv vv   [",
     "ewgwwwxkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkktwsssssssknnkkwe"},
    {"] .   #                                                       # ]     [#[##  [",
     "ewgwwwxkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkktwskkkkksnnsskwe"},
    {"] .   #                                                       # ]#####[####  [",
     "ewgwwwxkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkktwsssssssnssskwe"},
    {"]     #                                                       # ]     [ ^^   [",
     "ewwwwwxkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkktwskkkkkskddkkwe"},
    {"]     #                                                       # ^^^^^^^  o   [",
     "ewwwwwxkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkktwssssssskklkkwe"},
    {"]     #                                                       #   vvvvvvvv   [",
     "ewwwwwxkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkktwkksssssssskkwe"},
    {"]   . #                                                       #  ]++++++++[  [",
     "ewwwgwxkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkktwkseeeeeeeeskwe"},
    {"]   . #                                                       #  ]++++++++[  [",
     "ewwwgwxkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkktwkseeeeeeeeskwe"},
    {"].  . #                                                       #  ]++++++++[  [",
     "egwwgwxkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkktwkseeeeeeeeskwe"},
    {"].  . #                                                       #  ]++++++++[  [",
     "egwwgwxkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkktwkseeeeeeeeskwe"},
    {"].  . #                                                       #  ]++++++++[  [",
     "egwwgwxkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkktwkseeeeeeeeskwe"},
    {"].  . #                                                       #  ]++++++++[  [",
     "egwwgwxkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkktwkseeeeeeeeskwe"},
    {"].  . #                                                       #  ]++++++++[  [",
     "egwwgwxkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkktwkseeeeeeeeskwe"},
    {"].    #                                                       #  ]++++++++[  [",
     "egwwwwxkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkktwkseeeeeeeeskwe"},
    {"]     #                                                       #  ]++++++++[  [",
     "ewwwwwxkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkktwkseeeeeeeeskwe"},
    {"]     #                                                       #   ^^^^^^^^   [",
     "ewwwwwxkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkktwkksssssssskkwe"},
    {" ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^ ",
     "keeeeextttttttttttttttttttttttttttttttttttttttttttttttttttttttteggggggggggggek"},
}};

char glyph(char key) {
  switch (key) {
    case '#': return '\333';
    case '+': return '\261';
    case '.': return '\260';
    case 'v': return '\334';
    case '^': return '\337';
    case '[': return '\335';
    case ']': return '\336';
    case 'o': return '\376';
    default: return ' ';
  }
}

const char* colour(char key) {
  switch (key) {
    case 'w': return "\033[0;33;43m";
    case 'g': return "\033[0;30;43m";
    case 'e': return "\033[0;33;40m";
    case 'x': return "\033[1;37;43m";
    case 't': return "\033[0;37;43m";
    case 's': return "\033[0;37;40m";
    case 'n': return "\033[1;37;40m";
    case 'd': return "\033[1;30;40m";
    case 'l': return "\033[1;33;40m";
    case 'k':
    default: return "\033[0;30;40m";
  }
}

// The row left out of the shorter cabinet: a plain row of the window and the
// speaker, near the bottom.
constexpr std::size_t kDroppableRow = 20;

std::string build(bool shortened) {
  std::string s;
  for (std::size_t r = 0; r < kRows.size(); ++r) {
    if (shortened && r == kDroppableRow) continue;
    const Row& row = kRows[r];
    s += ' ';
    char current = 0;
    for (int i = 0; row.glyphs[i] != '\0'; ++i) {
      if (row.colours[i] != current) {
        current = row.colours[i];
        s += colour(current);
      }
      s += glyph(row.glyphs[i]);
    }
    s += "\033[0m\r\n";
  }
  s += "\r\n";
  return s;
}

}  // namespace

std::string_view cabinetPicture(const term::Layout& layout) {
  static const std::string full = build(false);
  static const std::string shortened = build(true);
  return layout.windowRows() < 20 ? shortened : full;
}

}  // namespace vidlark::screen
