// A terminal screen that keeps one sixel palette for all of itself, as
// SyncTERM does: a pixel holds the number of the register it was drawn with,
// and redefining that register recolours it. Fed the bytes a door sends, it
// finds every moment at which a pixel shows a colour other than the one its
// picture gave it. Colours change only at a colour definition and pixels
// only when painted (then with their picture's colour), so checking each
// definition against the pixels on screen checks every prefix of the stream.
//
// It follows cursor addressing (ESC [ row ; col H) to place each picture and
// skips APC strings; other text is left alone and erases nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vidlark::testing {

class SharedPaletteScreen {
 public:
  static constexpr int kRegisters = 1024;

  struct Fault {
    std::size_t offset;  ///< of the colour definition's last byte in all bytes fed
    int reg;
    long pixels;  ///< pixels of earlier pictures whose colour it changed
  };

  SharedPaletteScreen(int widthPx = 640, int heightPx = 400, int cellW = 8, int cellH = 16)
      : w_(widthPx), h_(heightPx), cellW_(cellW), cellH_(cellH),
        pixels_(static_cast<std::size_t>(widthPx) * heightPx, Pixel{}) {}

  /// Takes the next bytes of the stream; a sequence may be torn anywhere.
  void feed(std::string_view bytes) {
    for (char c : bytes) {
      step(static_cast<unsigned char>(c));
      ++offset_;
    }
  }

  const std::vector<Fault>& faults() const { return faults_; }
  /// Pictures whose terminator has come.
  int pictures() const { return pictures_; }
  /// The lowest register each picture defined, in order.
  const std::vector<int>& firstRegisters() const { return firstRegisters_; }
  /// Pixels painted so far, over all pictures.
  long painted() const { return painted_; }

 private:
  struct Pixel {
    std::int16_t reg = -1;
    std::uint32_t colour = 0;  ///< as its picture defined the register when it was painted
  };
  enum class State { ground, esc, csi, apc, apcEsc, dcsParams, sixel, sixelEsc };

  void step(unsigned char b) {
    switch (state_) {
      case State::ground:
        if (b == 0x1b) state_ = State::esc;
        return;
      case State::esc:
        if (b == '[') {
          state_ = State::csi;
          params_.clear();
        } else if (b == '_') {
          state_ = State::apc;
        } else if (b == 'P') {
          state_ = State::dcsParams;
        } else {
          state_ = State::ground;
        }
        return;
      case State::csi:
        if (b >= 0x40 && b <= 0x7e) {
          if (b == 'H') cursorTo(params_);
          state_ = State::ground;
        } else {
          params_ += static_cast<char>(b);
        }
        return;
      case State::apc:
        if (b == 0x1b) state_ = State::apcEsc;
        return;
      case State::apcEsc:
        state_ = b == '\\' ? State::ground : State::apc;
        return;
      case State::dcsParams:
        if (b == 'q') beginPicture();
        else if (b == 0x1b) state_ = State::esc;
        return;
      case State::sixel:
        sixelByte(b);
        return;
      case State::sixelEsc:
        if (b == '\\') {
          endCommand();
          ++pictures_;
          firstRegisters_.push_back(lowest_);
        }
        state_ = State::ground;
        return;
    }
  }

  void cursorTo(const std::string& p) {
    int row = 1, col = 1;
    if (std::sscanf(p.c_str(), "%d;%d", &row, &col) < 1) row = 1;
    cursorRow_ = row;
    cursorCol_ = col;
  }

  void beginPicture() {
    state_ = State::sixel;
    x0_ = (cursorCol_ - 1) * cellW_;
    y_ = (cursorRow_ - 1) * cellH_;
    x_ = x0_;
    cur_ = 0;
    lowest_ = kRegisters;
    cmd_ = 0;
    args_.clear();
    num_ = -1;
  }

  // A command ('#', '!', '"') collects numbers until a byte of another kind.
  void endCommand() {
    if (num_ >= 0) args_.push_back(num_);
    num_ = -1;
    if (cmd_ == '#' && !args_.empty()) {
      const int r = args_[0];
      if (r >= 0 && r < kRegisters) {
        cur_ = r;
        if (args_.size() >= 5 && args_[1] == 2) define(r, pack(args_[2], args_[3], args_[4]));
      }
    } else if (cmd_ == '!' && !args_.empty()) {
      repeat_ = args_[0];
    }
    cmd_ = 0;
    args_.clear();
  }

  void sixelByte(unsigned char b) {
    if (b >= '0' && b <= '9' && cmd_ != 0) {
      num_ = (num_ < 0 ? 0 : num_ * 10) + (b - '0');
      return;
    }
    if (b == ';' && cmd_ != 0) {
      args_.push_back(num_ < 0 ? 0 : num_);
      num_ = -1;
      return;
    }
    const bool wasRepeat = cmd_ == '!';
    endCommand();
    if (b == 0x1b) {
      state_ = State::sixelEsc;
      return;
    }
    if (b == '#' || b == '!' || b == '"') {
      cmd_ = static_cast<char>(b);
      return;
    }
    if (b == '$') {
      x_ = x0_;
    } else if (b == '-') {
      x_ = x0_;
      y_ += 6;
    } else if (b >= 63 && b <= 126) {
      const int n = wasRepeat ? repeat_ : 1;
      paint(b - 63, n);
    }
    repeat_ = 1;
  }

  static std::uint32_t pack(int r, int g, int b) {
    return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
  }

  void define(int r, std::uint32_t colour) {
    if (r < lowest_) lowest_ = r;
    auto& byColour = onScreen_[r];
    long total = 0, same = 0;
    for (const auto& [c, n] : byColour) {
      total += n;
      if (c == colour) same = n;
    }
    if (total > same) faults_.push_back({offset_, r, total - same});
    palette_[r] = colour;
  }

  void paint(int bits, int n) {
    const std::uint32_t colour = palette_[cur_];
    for (int k = 0; k < n; ++k, ++x_) {
      if (x_ < 0 || x_ >= w_) continue;
      for (int bit = 0; bit < 6; ++bit) {
        if (!(bits >> bit & 1)) continue;
        const int y = y_ + bit;
        if (y < 0 || y >= h_) continue;
        Pixel& p = pixels_[static_cast<std::size_t>(y) * w_ + x_];
        if (p.reg >= 0 && --onScreen_[p.reg][p.colour] == 0) onScreen_[p.reg].erase(p.colour);
        p.reg = static_cast<std::int16_t>(cur_);
        p.colour = colour;
        ++onScreen_[cur_][colour];
        ++painted_;
      }
    }
  }

  int w_, h_, cellW_, cellH_;
  std::vector<Pixel> pixels_;
  std::uint32_t palette_[kRegisters] = {};
  std::map<std::uint32_t, long> onScreen_[kRegisters];  ///< per register: pixels on screen by their colour
  State state_ = State::ground;
  std::string params_;
  int cursorRow_ = 1, cursorCol_ = 1;
  int x0_ = 0, x_ = 0, y_ = 0, cur_ = 0, lowest_ = kRegisters;
  char cmd_ = 0;
  std::vector<int> args_;
  int num_ = -1;
  int repeat_ = 1;
  std::size_t offset_ = 0;
  int pictures_ = 0;
  long painted_ = 0;
  std::vector<int> firstRegisters_;
  std::vector<Fault> faults_;
};

}  // namespace vidlark::testing
