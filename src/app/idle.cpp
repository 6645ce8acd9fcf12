/*
 * Turns the text of the idle setting into a limit and a warning lead, then hands both to the
 * session's input together with two callbacks that draw on the status line. The callbacks keep a
 * reference to the Session and look up its writer when they run, so the Session must outlive them.
 */
#include "app/idle.h"

#include "base/text.h"
#include "platform/log.h"
#include "screen/music_cue.h"
#include "screen/status.h"
#include "screen/tv.h"

namespace vidlark::app {
namespace {

// DECSC/DECRC and the ANSI.SYS pair: the line editor's cursor must be where
// it was after a status line written in the middle of its read.
constexpr std::string_view kSaveCursor = "\0337\033[s";
constexpr std::string_view kRestoreCursor = "\033[u\0338";

// The length is checked before the loop, so the sum cannot overflow for the small limits used
// here. Signs, spaces and an empty string are refused.
std::optional<std::int64_t> digitsValue(std::string_view s, std::size_t maxDigits) {
  if (s.empty() || s.size() > maxDigits) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::optional<std::chrono::milliseconds> parseIdleMinutes(const std::optional<std::string>& value) {
  if (!value) return kDefaultIdleLimit;
  std::string_view text = trimSpace(*value);
  std::string_view whole = text, fraction;
  if (auto dot = text.find('.'); dot != std::string_view::npos) {
    whole = text.substr(0, dot);
    fraction = text.substr(dot + 1);
    // "10." is refused here; ".5" is refused below, because its whole part is empty.
    if (fraction.empty()) return std::nullopt;
  }
  auto minutes = digitsValue(whole, 4);
  if (!minutes) return std::nullopt;
  std::int64_t thousandths = 0;
  if (!fraction.empty()) {
    auto f = digitsValue(fraction, 3);
    if (!f) return std::nullopt;
    thousandths = *f;
    // Scales a short fraction to thousandths: "5" becomes 500 and "25" becomes 250.
    for (std::size_t i = fraction.size(); i < 3; ++i) thousandths *= 10;
  }
  // A thousandth of a minute is 60 ms, so "0.5" gives 500 * 60 = 30000 ms.
  return std::chrono::milliseconds(*minutes * 60000 + thousandths * 60);
}

std::chrono::milliseconds idleWarning(std::chrono::milliseconds limit) {
  const std::chrono::milliseconds minute = std::chrono::minutes(1);
  return limit > 2 * minute ? minute : limit / 2;
}

void armIdleClock(Session& s, const std::optional<std::string>& value) {
  auto limit = parseIdleMinutes(value);
  if (!limit) {
    vlog("idle: VIDLARK_IDLE_MINUTES=%s is not a number of minutes; using %lld", quote(*value).c_str(),
         static_cast<long long>(kDefaultIdleLimit.count() / 60000));
    limit = kDefaultIdleLimit;
  }
  if (limit->count() == 0) {
    vlog("idle: no idle limit");
    return;
  }
  const auto warning = idleWarning(*limit);
  vlog("idle: limit %lld s, warning %lld s before", static_cast<long long>(limit->count() / 1000),
       static_cast<long long>(warning.count() / 1000));
  // Rounds up to whole seconds: a limit of 0.05 minutes is 3000 ms, its warning 1500 ms, and the
  // text says 2 seconds.
  const long long warnSeconds = std::max<long long>(1, (warning.count() + 999) / 1000);
  const std::string text =
      warnSeconds % 60 == 0
          ? strf("no key for a while - the door closes in %lld minute%s unless you press one", warnSeconds / 60,
                 warnSeconds == 60 ? "" : "s")
          : strf("no key for a while - the door closes in %lld seconds unless you press one", warnSeconds);
  term::IdleLimit idle;
  idle.limit = *limit;
  idle.warnBefore = warning;
  // The text is captured by value because the local string is gone by the time the warning runs.
  idle.onWarn = [&s, text] {
    vlog("idle: warning the caller");
    Writer& w = *s.writer;
    put(w, kSaveCursor);
    screen::setStatus(w, "\33[93m\33[1m" + text + "\33[0m");
    if (s.terminal.cterm) screen::playCue(w, screen::kErrorCue);
    put(w, kRestoreCursor);
  };
  idle.onResume = [&s] {
    Writer& w = *s.writer;
    put(w, kSaveCursor);
    screen::drawUserInfo(w, s.user);
    put(w, kRestoreCursor);
  };
  s.input->setIdleLimit(std::move(idle));
}

}  // namespace vidlark::app
