#include "term/keys.h"

#include <iterator>

#include "base/text.h"

namespace vidlark::term {

namespace {

constexpr std::uint8_t kEsc = 0x1b;

// ECMA-48: a control sequence ends at its first byte in 0x40-0x7E.
bool isFinalByte(std::uint8_t b) { return b >= 0x40 && b <= 0x7e; }

// The control-sequence bodies with a name; xterm, VTE, PuTTY and SyncTERM
// all send these forms (no modifier: one letter; Shift: ";2"), except that
// SyncTERM sends ECMA-48's PP and NP, "V" and "U", for Page Up and Page Down
// (and nothing for Shift with an arrow).
struct NamedBody {
  // What follows ESC "[", final byte included; a body must match in full.
  std::string_view body;
  Key key;
};
constexpr NamedBody kNamedBodies[] = {
    {"A", Key::up},          {"B", Key::down},       {"C", Key::right},       {"D", Key::left},
    {"1;2C", Key::shiftRight}, {"1;2D", Key::shiftLeft}, {"5~", Key::pageUp}, {"6~", Key::pageDown},
    {"3~", Key::del},        {"V", Key::pageUp},     {"U", Key::pageDown},
    // DSR replies: "0n" ready, "3n" malfunction. Either means everything
    // before the request was parsed.
    {"0n", Key::status},     {"3n", Key::status},
};

KeyEvent plain(Key k, std::uint8_t b = 0) {
  KeyEvent e;
  e.key = k;
  e.byte = b;
  return e;
}

KeyEvent fromBody(std::string body) {
  KeyEvent e;
  e.key = Key::sequence;
  for (const auto& n : kNamedBodies)
    if (body == n.body) e.key = n.key;
  if (e.key == Key::sequence && body.ends_with('R')) {
    // "row;col" in decimal, each 1-9999: the form every terminal answers CSI 6 n with.
    const std::string_view nums(body.data(), body.size() - 1);
    const auto semi = nums.find(';');
    auto number = [](std::string_view d) {
      int v = 0;
      if (d.empty() || d.size() > 4) return 0;
      for (char c : d) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
      }
      return v;
    };
    if (semi != std::string_view::npos) {
      const int row = number(nums.substr(0, semi)), col = number(nums.substr(semi + 1));
      if (row > 0 && col > 0) {
        e.key = Key::cursorReport;
        e.row = row;
        e.col = col;
      }
    }
  }
  if (e.key == Key::sequence && body.starts_with('<')) {
    if (auto m = parseSGRMouse(body)) {
      e.key = Key::mouse;
      e.mouse = *m;
    }
  }
  e.body = "[" + body;
  return e;
}

}  // namespace

std::string describe(const KeyEvent& e) {
  static constexpr const char* kNames[] = {"text",     "control", "enter",      "backspace", "ctrl-c", "escape",
                                           "up",       "down",    "right",      "left",      "shift-right",
                                           "shift-left", "page-up", "page-down", "delete",   "mouse",  "status", "sequence",
                                           "redraw", "cursor-report"};
  static_assert(std::size(kNames) == static_cast<std::size_t>(Key::cursorReport) + 1);
  std::string s = kNames[static_cast<std::size_t>(e.key)];
  switch (e.key) {
    case Key::text:
    case Key::control:
    case Key::enter:
    case Key::backspace:
      s += " " + quoteChar(e.byte);
      break;
    case Key::mouse:
      s += strf(" %d;%d;%d %s", e.mouse.button, e.mouse.column, e.mouse.row, e.mouse.pressed ? "press" : "release");
      break;
    case Key::sequence:
      s += " " + quote(e.body);
      break;
    case Key::cursorReport:
      s += strf(" %d;%d", e.row, e.col);
      break;
    default:
      break;
  }
  return s;
}

KeyDecoder::Step KeyDecoder::feed(std::uint8_t b) {
  const bool joinLF = afterCR_;
  afterCR_ = false;
  switch (state_) {
    case State::ground:
      switch (b) {
        case kEsc:
          state_ = State::esc;
          return {};
        case 3:
          return {plain(Key::ctrlC, b)};
        case 12:
          return {plain(Key::redraw, b)};
        case 8:
        case 127:
          return {plain(Key::backspace, b)};
        case 13:
          afterCR_ = true;
          return {plain(Key::enter, b)};
        case 10:
          if (joinLF) return {};
          return {plain(Key::enter, b)};
        default:
          return {plain(b < 0x20 ? Key::control : Key::text, b)};
      }
    case State::esc:
      if (b == '[') {
        state_ = State::csi;
        body_.clear();
        return {};
      }
      if (b == 'O') {
        state_ = State::ss3;
        return {};
      }
      state_ = State::ground;
      return {plain(Key::escape, b), false};
    case State::csi:
      // An ESC inside a sequence means the sequence was cut: the ESC begins the next key.
      if (b == kEsc) {
        state_ = State::ground;
        return {fromBody(std::move(body_)), false};
      }
      body_ += static_cast<char>(b);
      if (isFinalByte(b) || body_.size() >= kMaxBody) {
        state_ = State::ground;
        return {fromBody(std::move(body_))};
      }
      return {};
    case State::ss3:
      state_ = State::ground;
      if (!isFinalByte(b)) {
        KeyEvent e = plain(Key::sequence);
        e.body = "O";
        return {e, false};
      }
      {
        KeyEvent e = fromBody(std::string(1, static_cast<char>(b)));
        // Only the four arrows come as SS3 here; "OP" (F1) and the like are just sequences.
        if (e.key < Key::up || e.key > Key::left) e.key = Key::sequence;
        e.body[0] = 'O';
        return {e};
      }
  }
  return {};
}

std::optional<KeyEvent> KeyDecoder::endLoneEsc() {
  if (state_ != State::esc) return std::nullopt;
  state_ = State::ground;
  return plain(Key::escape);
}

// An unconsumed byte always leaves the decoder in ground, which consumes every byte, so none is
// fed more than twice. A sequence unfinished at the end of the chunk carries over to the next
// call.
std::vector<KeyEvent> KeyDecoder::decode(std::string_view chunk) {
  std::vector<KeyEvent> out;
  std::size_t i = 0;
  while (i < chunk.size()) {
    auto step = feed(static_cast<std::uint8_t>(chunk[i]));
    if (step.consumed) ++i;
    if (step.event) out.push_back(std::move(*step.event));
  }
  gap();
  return out;
}

KeyReader::KeyReader(ConnInput& in, std::function<void(std::uint8_t)> onByte, StopToken stop)
    : in_(in), onByte_(std::move(onByte)), stop_(std::move(stop)) {}

Result<KeyEvent> KeyReader::next() {
  for (;;) {
    if (dec_.escPending() && in_.buffered() == 0 && !stop_.raised()) {
      // A timed look for the byte after the ESC; a byte found goes back for the peek below.
      auto more = in_.readSome(std::chrono::steady_clock::now() + kLoneEscWait, 1);
      if (!more) return fail(more.error());
      if (more->empty()) {
        dec_.gap();
        return *dec_.endLoneEsc();
      }
      in_.unread(*more);
    }
    auto peeked = in_.peekByte(stop_);
    if (!peeked) return fail(peeked.error());
    const bool begins = !dec_.midSequence();
    auto step = dec_.feed(*peeked);
    if (step.consumed) {
      auto b = in_.readByte(stop_);
      if (!b) return fail(b.error());
      if (begins && onByte_) onByte_(*b);
    }
    if (!step.event) continue;
    // Decided as the key is taken, so an LF that comes after the key was returned is one of its own.
    if (in_.buffered() == 0) dec_.gap();
    return std::move(*step.event);
  }
}

void KeyReader::takeJoinedLF() {
  if (in_.buffered() == 0) {
    dec_.gap();
    return;
  }
  auto peeked = in_.peekByte(stop_);
  if (!peeked || *peeked != 10) return;
  // Without a CR just before it, the LF yields an event that is dropped here. The byte then stays
  // unread, and next() decodes it again as an Enter of its own.
  auto step = dec_.feed(*peeked);
  if (step.consumed && !step.event) (void)in_.readByte(stop_);
}

}  // namespace vidlark::term
