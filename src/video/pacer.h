// Which frame goes out when: the pipelines read frames in order and ask here
// what to do with each, by the playback clock (term::PlaybackControl).
#pragma once

#include <chrono>
#include <optional>

namespace vidlark::video {

struct FrameStep {
  enum Kind {
    show,  ///< show it now
    wait,  ///< due in seconds: wait, then ask again
    drop,  ///< a later frame is due already: skip it unencoded
  } kind = show;
  double seconds = 0;        ///< wait: how long
  bool startClock = false;   ///< show: the clock (re)starts at this frame
};

/// The step for the frame at frameAt (seconds into the video), frames being
/// interval seconds apart. clock: the video position by the playback clock
/// at the moment a picture sent now would reach the terminal (now plus the
/// frame's lead), nullopt before the first frame of an epoch (which is shown
/// at once and starts the clock). everyFrame: the caller's terminal gives no sign of
/// what it has parsed, so no frame is dropped; once more than three intervals
/// behind, the clock restarts at the frame instead of showing the backlog in
/// a burst. Otherwise a frame at least an interval late is dropped unless
/// newest (no later frame was ready when it was read: the source is behind,
/// not the line).
/// Seconds before its time at which a frame counts as due.
inline constexpr double kDueSlack = 1e-6;

inline FrameStep chooseFrame(double frameAt, std::optional<double> clock, double interval, bool everyFrame,
                             bool newest) {
  if (!clock) return {FrameStep::show, 0, true};
  const double late = *clock - frameAt;
  // A frame within a microsecond of its time is due: with x87 arithmetic
  // (the 32-bit build assumes no SSE2) two sums of the same times can come
  // out a rounding step apart, and a wait that short would never be over.
  if (late < -kDueSlack) return {FrameStep::wait, -late};
  if (everyFrame) return {FrameStep::show, 0, late > 3 * interval};
  if (late >= interval && !newest) return {FrameStep::drop};
  return {FrameStep::show};
}

/// The most a frame is chosen ahead of the clock: a picture that takes
/// longer than this to reach the terminal is not worth waiting for ahead.
inline constexpr double kMaxLead = 8.0;

/// How far ahead of the playback clock (seconds) the frame at frameAt is to
/// be chosen, so that it is due when it lands: transfer, the time a picture
/// sent now is expected to take to reach the terminal (nullopt: not known),
/// within 0 and kMaxLead. On a line that carries every frame (a transfer
/// within the interval), after the frame shown last (at shownAt with a lead
/// of shownLead, in the same clock), the lead grows by at most a quarter of
/// the time between the two frames, so consecutive frames never go out
/// closer together than three quarters of their interval. After a dropped
/// frame, with nothing shown before, or on a slower line, where the line and
/// not the door sets how far apart pictures arrive, it is not held back.
inline double frameLead(std::optional<double> transfer, double frameAt, std::optional<double> shownAt,
                        double shownLead, double interval) {
  double lead = transfer ? *transfer : 0;
  lead = lead < 0 ? 0 : lead > kMaxLead ? kMaxLead : lead;
  if (lead <= interval && shownAt && frameAt - *shownAt <= 1.5 * interval) {
    const double most = shownLead + (frameAt - *shownAt) / 4;
    if (lead > most) lead = most;
  }
  return lead;
}

/// How many pictures may be sent and not yet answered: about half a second
/// of them at fps, at least one; one before the first answer and when the
/// last answer took longer than that half second shared among them (a line
/// slower than the pictures).
inline int pictureWindow(int fps, std::optional<std::chrono::steady_clock::duration> lastRoundTrip) {
  const int n = fps / 2 < 1 ? 1 : fps / 2;
  if (!lastRoundTrip || *lastRoundTrip > std::chrono::milliseconds(500) / n) return 1;
  return n;
}

}  // namespace vidlark::video
