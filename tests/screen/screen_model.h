// A small terminal for the screen tests: what a caller's screen shows after a
// stream of the door's bytes, and every byte that would have made it scroll
// or addressed a cell outside it. It knows what the door sends: cursor
// position (H), erase display and line (J, K; with the current background,
// as xterm and mlterm do), SGR colours, autowrap (?7), strings (DCS, APC,
// OSC) skipped whole, CR, LF, BS. Text is CP437 (one byte a cell, 0x18 and
// 0x19 included) or UTF-8 (one character a cell; a byte that is not UTF-8,
// or the C0 bytes CP437 draws as arrows, count as faults).
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/text.h"

namespace vidlark::testing {

class ScreenModel {
 public:
  static constexpr int kDefault = -1;  ///< the terminal's own colour
  struct Cell {
    std::string ch = " ";
    int fg = kDefault;
    int bg = kDefault;
  };

  ScreenModel(int cols, int rows, bool utf8) : cols_(cols), rows_(rows), utf8_(utf8) {
    cells_.assign(static_cast<std::size_t>(rows * cols), Cell{});
    writes_.assign(cells_.size(), 0);
  }

  void feed(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) i = step(s, i);
  }

  const Cell& at(int row, int col) const { return cells_[static_cast<std::size_t>((row - 1) * cols_ + col - 1)]; }
  /// How many characters were drawn into the cell (erasing does not count).
  int writes(int row, int col) const { return writes_[static_cast<std::size_t>((row - 1) * cols_ + col - 1)]; }
  /// The characters of a row, cells joined.
  std::string text(int row) const {
    std::string t;
    for (int c = 1; c <= cols_; ++c) t += at(row, c).ch;
    return t;
  }
  int row() const { return row_; }
  int scrolls = 0;                  ///< line feeds on the last row, wraps past it
  std::vector<std::string> faults;  ///< addressing outside the screen, bad text bytes

  /// As a terminal answering queries: the reply to DA1 (CSI c) and to the
  /// sixel-geometry query (CSI ? 2 ; 1 ; 0 S), none when empty; cursor
  /// reports (CSI 6 n) always. What it sends back collects in replies.
  std::string da1Reply;
  std::string geometryReply;
  std::string replies;

 private:
  Cell& cell(int row, int col) { return cells_[static_cast<std::size_t>((row - 1) * cols_ + col - 1)]; }

  void put(std::string ch) {
    if (col_ > cols_) {
      if (!wrap_) {
        col_ = cols_;
      } else {
        col_ = 1;
        lineFeed();
      }
    }
    cell(row_, col_) = Cell{std::move(ch), fg_, bg_};
    ++writes_[static_cast<std::size_t>((row_ - 1) * cols_ + col_ - 1)];
    ++col_;
  }

  void lineFeed() {
    if (row_ == rows_) ++scrolls;
    else ++row_;
  }

  void erase(int row, int from, int to) {
    for (int c = from; c <= to; ++c) cell(row, c) = Cell{" ", fg_, bg_};
  }

  void sgr(std::string_view params) {
    if (params.empty()) params = "0";
    for (auto p : split(params, ';')) {
      int v = p.empty() ? 0 : static_cast<int>(parseInt(p).value_or(-1));
      if (v == 0) fg_ = bg_ = kDefault;
      else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) fg_ = v;
      else if (v == 39) fg_ = kDefault;
      else if (v >= 40 && v <= 47) bg_ = v;
      else if (v == 49) bg_ = kDefault;
    }
  }

  void csi(std::string_view params, char final) {
    auto nums = split(params, ';');
    auto num = [&](std::size_t i, int def) {
      if (i >= nums.size() || nums[i].empty()) return def;
      return static_cast<int>(parseInt(nums[i]).value_or(def));
    };
    switch (final) {
      case 'H': {
        int r = num(0, 1), c = num(1, 1);
        // 999;999 is the size query's move to the corner, where the cursor stops.
        if ((r > rows_ || c > cols_ || r < 1 || c < 1) && !(r == 999 && c == 999))
          faults.push_back(strf("cursor to %d;%d", r, c));
        row_ = std::clamp(r, 1, rows_);
        col_ = std::clamp(c, 1, cols_);
        break;
      }
      case 'J':
        if (num(0, 0) == 2)
          for (int r = 1; r <= rows_; ++r) erase(r, 1, cols_);
        break;
      case 'K':
        erase(row_, std::min(col_, cols_), cols_);
        break;
      case 'm':
        sgr(params);
        break;
      case 'h':
      case 'l':
        if (params == "?7") wrap_ = final == 'h';
        break;
      case 'n':
        if (params == "6") replies += strf("\033[%d;%dR", row_, std::min(col_, cols_));
        break;
      case 'c':
        if (params.empty() || params == "0") replies += da1Reply;
        break;
      case 'S':
        if (params == "?2;1;0") replies += geometryReply;
        break;
      case 's':
        saved_ = {row_, col_};
        break;
      case 'u':
        std::tie(row_, col_) = saved_;
        break;
      default:
        break;
    }
  }

  // One byte, sequence or character from s[i]; returns where the next begins.
  std::size_t step(std::string_view s, std::size_t i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b == 0x1b && i + 1 < s.size()) {
      char k = s[i + 1];
      if (k == '[') {
        std::size_t j = i + 2;
        while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
        if (j < s.size()) csi(s.substr(i + 2, j - i - 2), s[j]);
        return j + 1;
      }
      if (k == 'P' || k == '_' || k == ']' || k == '^' || k == 'X') {
        std::size_t st = s.find("\033\\", i + 2);
        return st == std::string_view::npos ? s.size() : st + 2;
      }
      if (k == '7') saved_ = {row_, col_};
      if (k == '8') std::tie(row_, col_) = saved_;
      return i + 2;
    }
    if (b == '\r') col_ = 1;
    else if (b == '\n') lineFeed();
    else if (b == '\b') col_ = std::max(1, col_ - 1);
    else if (b >= 0x20 && b < 0x7f) put(std::string(1, static_cast<char>(b)));
    else if (!utf8_ && (b >= 0x80 || b == 0x18 || b == 0x19)) put(std::string(1, static_cast<char>(b)));
    else if (utf8_ && b >= 0xc2 && b <= 0xef) {
      std::size_t n = b >= 0xe0 ? 3 : 2;
      bool ok = i + n <= s.size();
      for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
      if (!ok) {
        faults.push_back(strf("bad UTF-8 at byte %d", static_cast<int>(i)));
        return i + 1;
      }
      put(std::string(s.substr(i, n)));
      return i + n;
    } else if (b >= 0x80 || b == 0x18 || b == 0x19) {
      faults.push_back(strf("byte 0x%02x drawn as nothing", b));
    }
    return i + 1;
  }

  int cols_, rows_;
  bool utf8_;
  std::vector<Cell> cells_;
  std::vector<int> writes_;
  int row_ = 1, col_ = 1;
  int fg_ = kDefault, bg_ = kDefault;
  bool wrap_ = true;
  std::pair<int, int> saved_{1, 1};
};

}  // namespace vidlark::testing

#include "term/layout.h"

namespace vidlark::testing {

/// Draws with the layout for t while it lives; then the default again (a CTerm
/// of 80 x 25), which every other test expects.
class LayoutGuard {
 public:
  explicit LayoutGuard(const term::TerminalInfo& t) { term::useLayoutFor(t); }
  ~LayoutGuard() { term::useLayoutFor(term::TerminalInfo{.cterm = true}); }
  LayoutGuard(const LayoutGuard&) = delete;
  LayoutGuard& operator=(const LayoutGuard&) = delete;
};

}  // namespace vidlark::testing
