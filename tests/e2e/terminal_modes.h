// The terminal state a byte stream leaves behind, as a VT-style terminal
// keeps it: DEC private modes (autowrap, cursor, mouse reporting, any other
// set with CSI ? n h / l) and the SGR attributes. Strings (DCS, OSC, APC, PM,
// SOS) are skipped whole, so sixel pictures and SyncTERM's commands change
// nothing.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace vidlark::testing {

class TerminalModes {
 public:
  void feed(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) i = step(s, i);
  }

  /// What differs from a terminal's power-on state (autowrap on, cursor
  /// shown, every other private mode off, default attributes), one entry per
  /// difference ("?7 off", "?1000 on", "SGR 93"); empty when none.
  std::vector<std::string> leftChanged() const {
    std::vector<std::string> out;
    for (const auto& [mode, on] : modes_) {
      const bool byDefault = mode == 7 || mode == 25;
      if (on != byDefault) out.push_back(strf("?%d %s", mode, on ? "on" : "off"));
    }
    for (int a : attrs_) out.push_back(strf("SGR %d", a));
    return out;
  }

 private:
  void sgr(std::string_view params) {
    if (params.empty()) params = "0";
    auto ps = split(params, ';');
    for (std::size_t i = 0; i < ps.size(); ++i) {
      int v = ps[i].empty() ? 0 : static_cast<int>(parseInt(ps[i]).value_or(0));
      auto clear = [&](std::initializer_list<int> which) {
        for (int w : which) attrs_.erase(w);
      };
      auto clearRange = [&](int lo, int hi) {
        for (int w = lo; w <= hi; ++w) attrs_.erase(w);
      };
      if (v == 0) attrs_.clear();
      else if (v == 22) clear({1, 2});
      else if (v >= 23 && v <= 29 && v != 26) clear({v - 20, v == 25 ? 6 : v - 20});
      else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97) || v == 38) {
        clearRange(30, 38), clearRange(90, 97);
        attrs_.insert(v);
        if (v == 38) i = ps.size();  // its colour arguments follow
      } else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107) || v == 48) {
        clearRange(40, 48), clearRange(100, 107);
        attrs_.insert(v);
        if (v == 48) i = ps.size();
      } else if (v == 39) clearRange(30, 38), clearRange(90, 97);
      else if (v == 49) clearRange(40, 48), clearRange(100, 107);
      else attrs_.insert(v);
    }
  }

  void csi(std::string_view params, char final) {
    if ((final == 'h' || final == 'l') && params.starts_with('?')) {
      for (auto p : split(params.substr(1), ';'))
        if (auto n = parseInt(p)) modes_[static_cast<int>(*n)] = final == 'h';
    } else if (final == 'm') {
      sgr(params);
    }
  }

  std::size_t step(std::string_view s, std::size_t i) {
    if (s[i] != '\033' || i + 1 >= s.size()) return i + 1;
    char k = s[i + 1];
    if (k == '[') {
      std::size_t j = i + 2;
      while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
      if (j < s.size()) csi(s.substr(i + 2, j - i - 2), s[j]);
      return j + 1;
    }
    if (k == 'P' || k == ']' || k == '_' || k == '^' || k == 'X') {
      // Ended by ST; an OSC also by BEL. Any other ESC aborts the string.
      for (std::size_t j = i + 2; j < s.size(); ++j) {
        if (k == ']' && s[j] == '\a') return j + 1;
        if (s[j] == '\033') return j + 1 < s.size() && s[j + 1] == '\\' ? j + 2 : j;
      }
      return s.size();
    }
    if (k == 'c') {  // RIS: everything back to power-on
      modes_.clear();
      attrs_.clear();
    }
    return i + 2;
  }

  std::map<int, bool> modes_;
  std::set<int> attrs_;
};

}  // namespace vidlark::testing
