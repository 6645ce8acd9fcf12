#include "app/time_limit.h"

#include <memory>

#include "app/idle.h"
#include "base/text.h"
#include "platform/log.h"
#include "screen/music_cue.h"
#include "screen/status.h"
#include "screen/tv.h"

namespace vidlark::app {
namespace {

using Clock = std::chrono::steady_clock;

// DECSC/DECRC and the ANSI.SYS pair: a line editor or a list in the middle of
// a read keeps its cursor and colours across a status row written meanwhile.
constexpr std::string_view kSaveCursor = "\0337\033[s";
constexpr std::string_view kRestoreCursor = "\033[u\0338";

}  // namespace

std::optional<TimeLimitSetting> parseTimeLimitSetting(const std::optional<std::string>& value) {
  if (!value) return TimeLimitSetting{};
  std::string_view v = trimSpace(*value);
  if (v.empty() || equalsIgnoreCase(v, "on")) return TimeLimitSetting{};
  if (equalsIgnoreCase(v, "off")) return TimeLimitSetting{false, std::nullopt};
  // 0, as for the idle limit, is no limit of the door's own.
  if (auto minutes = parseIdleMinutes(std::string(v)))
    return minutes->count() == 0 ? TimeLimitSetting{false, std::nullopt} : TimeLimitSetting{true, *minutes};
  return std::nullopt;
}

std::string timeWarningText(int minutesLeft) {
  return strf("your time is nearly up: the door closes in %d minute%s", minutesLeft, minutesLeft == 1 ? "" : "s");
}

void armTimeLimit(Session& s, const std::optional<std::string>& setting, Clock::time_point start,
                  std::chrono::milliseconds hold) {
  auto asked = parseTimeLimitSetting(setting);
  if (!asked) {
    vlog("time: VIDLARK_TIME_LIMIT=%s is neither on, off nor a number of minutes; keeping the caller's time",
         quote(*setting).c_str());
    asked = TimeLimitSetting{};
  }
  if (!asked->keep) {
    vlog("time: VIDLARK_TIME_LIMIT=off: the BBS keeps the caller's time");
    return;
  }
  std::chrono::milliseconds length = std::chrono::minutes(std::max(s.user.timeLeft, 0));
  if (asked->cap && *asked->cap < length) length = *asked->cap;
  // Whole minutes for the caller line: the last one shows as 1.
  const int minutes = static_cast<int>((length.count() + 59999) / 60000);
  term::TimeLimit limit;
  limit.end = start + length;
  vlog("time: %lld s left (%s); the door ends then", static_cast<long long>(length.count() / 1000),
       asked->cap && *asked->cap == length ? "VIDLARK_TIME_LIMIT" : "the dropfile");
  screen::showMinutesLeft(minutes);

  // The countdown: each minute the caller line, where it shows, gets the new
  // figure; a list, a notice or the now-playing line keeps the row.
  for (int k = 1; k < minutes; ++k) {
    const int left = minutes - k;
    limit.alarms.push_back({limit.end - std::chrono::minutes(left), [&s, left] {
                              screen::showMinutesLeft(left);
                              if (screen::statusRowShows() != screen::StatusRow::callerLine) return;
                              std::lock_guard lk(s.outputMu);
                              Writer& w = *s.writer;
                              put(w, kSaveCursor);
                              screen::drawUserInfo(w, s.user);
                              put(w, kRestoreCursor);
                            }});
  }

  // The warnings. Each remembers what it covered and gives it back, unless
  // something else has been drawn there since.
  for (int before : {5, 1}) {
    if (length < std::chrono::minutes(before)) continue;
    auto covered = std::make_shared<std::optional<screen::StatusRow>>();
    const auto at = limit.end - std::chrono::minutes(before);
    limit.alarms.push_back({at, [&s, before, covered] {
                              vlog("time: %d minute%s left; warning the caller", before, before == 1 ? "" : "s");
                              std::lock_guard lk(s.outputMu);
                              Writer& w = *s.writer;
                              *covered = screen::statusRowShows();
                              put(w, kSaveCursor);
                              screen::setStatus(w, "\33[93m\33[1m" + timeWarningText(before) + "\33[0m");
                              if (s.terminal.cterm) screen::playCue(w, screen::kErrorCue);
                              put(w, kRestoreCursor);
                            }});
    limit.alarms.push_back({at + hold, [&s, covered] {
                              if (!*covered || screen::statusRowShows() != screen::StatusRow::message) return;
                              std::lock_guard lk(s.outputMu);
                              Writer& w = *s.writer;
                              put(w, kSaveCursor);
                              if (**covered == screen::StatusRow::nowPlaying) screen::redrawNowPlaying(w);
                              else screen::drawUserInfo(w, s.user);
                              put(w, kRestoreCursor);
                              covered->reset();
                            }});
  }
  s.input->setTimeLimit(std::move(limit));
}

}  // namespace vidlark::app
