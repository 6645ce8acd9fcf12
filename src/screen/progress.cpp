/*
 * Builds the playback line as one string and writes it with a single put. progressLine checks the
 * duration once and hands the result to timeField and bar, so both agree on whether it is known.
 * The fields have fixed widths, so printable cells are counted apart from the colour sequences and
 * the rest is padded with blanks.
 */
#include "screen/progress.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "term/layout.h"

namespace vidlark::screen {

namespace {

// Each field plus one blank ends where the next begins: 2 + 17 + 1 = 20, 20 + 12 + 1 = 33, 33 + 8
// + 1 = 42. The hint then ends in column 79.
static_assert(kProgressTimeCol + kProgressTimeWidth + 1 == kProgressBarCol);
static_assert(kProgressBarCol + kProgressBarCells + 1 == kProgressPausedCol);
static_assert(kProgressPausedCol + kProgressPausedWidth + 1 == kProgressHintCol);
static_assert(kProgressHintCol + kProgressHintWidth == 80);
// progressLine subtracts the hint's size from the width in unsigned arithmetic, so a longer hint
// would wrap round to a huge padding count.
static_assert(kProgressHintPicture.size() <= kProgressHintWidth && kProgressHintRest.size() <= kProgressHintWidth &&
              kProgressHintRestWithSound.size() <= kProgressHintWidth);

// Past this a video position means nothing; it keeps the conversion to whole
// seconds defined.
constexpr double kMaxSeconds = 1e9;

long wholeSeconds(double seconds) {
  if (!(seconds > 0)) return 0;  // also NaN
  return static_cast<long>(std::min(seconds, kMaxSeconds));
}

// 3725 s gives 1:02:05 with hours and 62:05 without, as minutes then do not wrap at 60.
std::string clock(long s, bool hours) {
  if (hours) return strf("%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return strf("%02ld:%02ld", s / 60, s % 60);
}

// bar divides by this value, so zero, negative and non-finite durations must not get through.
std::optional<double> knownDuration(const Progress& p) {
  if (p.duration && std::isfinite(*p.duration) && *p.duration > 0) return p.duration;
  return std::nullopt;
}

std::string timeField(const Progress& p, std::optional<double> duration) {
  const long e = wholeSeconds(p.elapsed);
  std::string s = "\033[97m";
  std::size_t shown;
  if (duration) {
    const long d = wholeSeconds(*duration);
    const bool hours = std::max(e, d) >= 3600;
    std::string a = clock(e, hours), b = clock(d, hours);
    // 1:23:45 / 2:00:00 takes exactly the 17 cells; 1:00:00 / 10:00:00 would need 18.
    if (a.size() + 3 + b.size() <= static_cast<std::size_t>(kProgressTimeWidth)) {
      s += a + "\033[90m / \033[37m" + b;
      shown = a.size() + 3 + b.size();
    } else {
      // Ten hours and more: the elapsed time alone; the bar still tells the rest.
      s += a;
      shown = a.size();
    }
  } else {
    std::string a = clockText(p.elapsed);
    s += a;
    shown = a.size();
  }
  s += "\033[0m";
  s.append(static_cast<std::size_t>(kProgressTimeWidth) - std::min<std::size_t>(shown, kProgressTimeWidth), ' ');
  return s;
}

std::string bar(double elapsed, std::optional<double> duration) {
  if (!duration) return std::string(kProgressBarCells, ' ');
  const double frac = std::clamp(std::isfinite(elapsed) ? elapsed / *duration : 0.0, 0.0, 1.0);
  // 36 s of 120 s is 0.3 of 24 half cells, cut down to 7: three full cells, one half and eight
  // shaded.
  const int halves = static_cast<int>(frac * kProgressBarCells * 2);
  const int full = halves / 2;
  std::string s = "\033[40m\033[93m";
  s.append(static_cast<std::size_t>(full), '\333');
  int rest = kProgressBarCells - full;
  if (halves % 2) {
    s += '\335';
    --rest;
  }
  s += "\033[90m";
  s.append(static_cast<std::size_t>(rest), '\260');
  return s + "\033[0m";
}

}  // namespace

std::string clockText(double seconds) {
  const long s = wholeSeconds(seconds);
  return clock(s, s >= 3600);
}

std::string_view progressHint(const Progress& p) {
  // Seconds 0-4 show the picture keys, 5-9 the others, 10-14 the picture keys again.
  if (wholeSeconds(p.elapsed) / kProgressHintSeconds % 2 == 0) return kProgressHintPicture;
  return p.soundKeys ? kProgressHintRestWithSound : kProgressHintRest;
}

// At most one state label is shown: paused wins over seeking, and seeking over muted.
std::string progressLine(const Progress& p) {
  const auto duration = knownDuration(p);
  std::string s = cursorPos(term::layout().promptRow, 1) + "\033[0m ";
  s += timeField(p, duration);
  s += ' ';
  s += bar(p.elapsed, duration);
  s += ' ';
  // A seek's new download can take seconds to show its first frame; the
  // clock shows the target meanwhile and this says why the picture holds.
  if (p.paused) s += "\033[30m\033[43m PAUSED \033[0m";
  else if (p.seeking) s += "\033[30m\033[46m SEEKING\033[0m";
  else if (p.muted) s += "\033[30m\033[47m MUTED  \033[0m";
  else s += std::string(kProgressPausedWidth, ' ');
  s += " \033[90m";
  const std::string_view hint = progressHint(p);
  s += hint;
  s.append(static_cast<std::size_t>(kProgressHintWidth) - hint.size(), ' ');
  s += "\033[0m";
  return s;
}

void drawProgress(Writer& w, const Progress& p) { put(w, progressLine(p)); }

}  // namespace vidlark::screen
