#include "term/playback_control.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace vidlark::term {
namespace {

using namespace std::chrono_literals;

// One step of a scripted sequence: a command, or a frame report.
struct Step {
  enum Kind { pause, seek, shown, shownStale, duration, endUp, endStop, endDown } kind;
  // An offset for seek, a position for the two frame reports and a length for duration, all in
  // seconds; the other kinds ignore it.
  double value = 0;
};

struct Want {
  std::uint64_t epoch;
  bool paused;
  double position;
  // Moves with seeks and not with frames: after a seek to 15 a frame at 15.4 changes the position
  // but leaves this at 15.
  double restartAt;
  PlaybackEnd ended = PlaybackEnd::none;
};

void apply(PlaybackControl& c, const Step& s) {
  switch (s.kind) {
    case Step::pause: c.togglePause(); break;
    case Step::seek: c.seekBy(s.value); break;
    case Step::shown: c.showed(c.epoch(), s.value); break;
    // Needs a change earlier in the script, since the epoch is unsigned and starts at 0, where
    // subtracting 1 would wrap around.
    case Step::shownStale: c.showed(c.epoch() - 1, s.value); break;
    case Step::duration: c.setDuration(s.value); break;
    case Step::endUp: c.end(PlaybackEnd::channelUp); break;
    case Step::endDown: c.end(PlaybackEnd::channelDown); break;
    case Step::endStop: c.end(PlaybackEnd::stopKey); break;
  }
}

TEST(PlaybackControlTest, CommandSequences) {
  struct Row {
    std::string name;
    std::optional<double> duration;
    std::vector<Step> steps;
    Want want;
  };
  using S = Step;
  // A seek is limited to between 0 and the duration less 5 s: 50 + 60 with a duration of 60 gives
  // 55, and a 3 s clip gives 0 because 3 - 5 is negative. Each seek is limited by itself, so 5 +
  // 10 + 10 - 60 stops at 0 and the next 10 leads to 10. A duration of 0 counts as unknown and
  // sets no upper limit.
  const std::vector<Row> rows = {
      {"fresh", std::nullopt, {}, {0, false, 0, 0}},
      {"pause holds the position", std::nullopt, {{S::shown, 12.4}, {S::pause}}, {1, true, 12.4, 0}},
      {"resume continues from it", std::nullopt, {{S::shown, 12.4}, {S::pause}, {S::pause}}, {2, false, 12.4, 0}},
      {"seek forward from the last frame", std::nullopt, {{S::shown, 12}, {S::seek, 10}}, {1, false, 22, 22}},
      {"seek back below 0 clamps", std::nullopt, {{S::shown, 4}, {S::seek, -10}}, {1, false, 0, 0}},
      {"seek past the end stops 5 s before it", 60.0, {{S::shown, 50}, {S::seek, 60}}, {1, false, 55, 55}},
      {"seeks add up before a frame shows", std::nullopt,
       {{S::shown, 5}, {S::seek, 10}, {S::seek, 10}, {S::seek, -60}, {S::seek, 10}}, {4, false, 10, 10}},
      {"a stale frame does not move a pending seek", std::nullopt,
       {{S::shown, 5}, {S::seek, 10}, {S::shownStale, 5.2}}, {1, false, 15, 15}},
      {"a frame of the seek's epoch moves it", std::nullopt,
       {{S::shown, 5}, {S::seek, 10}, {S::shown, 15.4}}, {1, false, 15.4, 15}},
      {"a seek while paused resumes", std::nullopt, {{S::shown, 8}, {S::pause}, {S::seek, 60}}, {2, false, 68, 68}},
      {"the duration learnt later clamps", std::nullopt,
       {{S::duration, 30}, {S::shown, 20}, {S::seek, 60}}, {1, false, 25, 25}},
      {"no duration: no upper clamp", std::nullopt, {{S::duration, 0}, {S::seek, 600}}, {1, false, 600, 600}},
      {"a clip shorter than 5 s seeks to 0", 3.0, {{S::shown, 2}, {S::seek, 10}}, {1, false, 0, 0}},
      {"the first end reason wins", std::nullopt, {{S::endUp}, {S::endStop}, {S::endDown}},
       {0, false, 0, 0, PlaybackEnd::channelUp}},
      {"commands after the end change nothing", std::nullopt,
       {{S::shown, 3}, {S::endStop}, {S::pause}, {S::seek, 10}}, {0, false, 3, 0, PlaybackEnd::stopKey}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    StopSignal stop;
    PlaybackControl c(stop, 0, r.duration);
    for (const Step& s : r.steps) apply(c, s);
    auto snap = c.snapshot();
    EXPECT_EQ(snap.epoch, r.want.epoch);
    EXPECT_EQ(snap.paused, r.want.paused);
    EXPECT_DOUBLE_EQ(snap.position, r.want.position);
    EXPECT_DOUBLE_EQ(snap.restartAt, r.want.restartAt);
    EXPECT_EQ(c.ended(), r.want.ended);
    // Ending playback raises the stop signal that was passed to the constructor, so whoever waits
    // on that signal is released as well.
    EXPECT_EQ(stop.raised(), r.want.ended != PlaybackEnd::none);
  }
}

TEST(PlaybackControlTest, StartPositionAndDurationFromTheConstructor) {
  StopSignal stop;
  // A negative start becomes 0 and a negative duration counts as unknown.
  PlaybackControl c(stop, -3, -1.0);
  EXPECT_DOUBLE_EQ(c.snapshot().position, 0);
  EXPECT_FALSE(c.snapshot().duration);
  PlaybackControl d(stop, 42, 100.0);
  EXPECT_DOUBLE_EQ(d.snapshot().restartAt, 42);
  EXPECT_EQ(d.snapshot().duration, 100.0);
}

// Each kind of change raises the change token taken before it; only a seek
// or the stop raises the seek token.
TEST(PlaybackControlTest, TokensRaisedByTheRightChanges) {
  struct Row {
    std::string name;
    std::function<void(PlaybackControl&, StopSignal&)> change;
    bool seek;
  };
  const std::vector<Row> rows = {
      {"pause", [](PlaybackControl& c, StopSignal&) { c.togglePause(); }, false},
      {"seek", [](PlaybackControl& c, StopSignal&) { c.seekBy(10); }, true},
      {"stop", [](PlaybackControl&, StopSignal& s) { s.raise(); }, true},
      {"end", [](PlaybackControl& c, StopSignal&) { c.end(PlaybackEnd::channelDown); }, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    StopSignal stop;
    PlaybackControl c(stop);
    auto change = c.changeToken();
    auto seek = c.seekToken();
    c.showed(c.epoch(), 1);  // a frame is no change
    EXPECT_FALSE(change.raised());
    r.change(c, stop);
    EXPECT_TRUE(change.raised());
    // A pause leaves the seek token down. The stop raises both tokens, and end() does so too
    // because it raises the stop.
    EXPECT_EQ(seek.raised(), r.seek);
    // A token taken after the change waits for the next one (or is the stop's).
    EXPECT_EQ(c.changeToken().raised(), stop.raised());
  }
}

TEST(PlaybackControlTest, WaitsAreCutShortByChangesAndByTheStop) {
  using Clock = std::chrono::steady_clock;
  struct Row {
    std::string name;
    std::function<void(PlaybackControl&, StopSignal&)> change;
  };
  // The seek starts at 0 and is limited to 0 again, yet it counts as a change and releases both
  // waits.
  const std::vector<Row> rows = {
      {"resume", [](PlaybackControl& c, StopSignal&) { c.togglePause(); }},
      {"seek", [](PlaybackControl& c, StopSignal&) { c.seekBy(-10); }},
      {"stop", [](PlaybackControl&, StopSignal& s) { s.raise(); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    StopSignal stop;
    PlaybackControl c(stop);
    c.togglePause();
    // Taken before the threads start, so a change made before waitForChange() gets going is still
    // noticed: the epoch then already differs from since.
    const auto since = c.epoch();
    auto paused = std::async(std::launch::async, [&] { c.waitWhilePaused(); });
    auto waited = std::async(std::launch::async, [&] { return c.waitForChange(since, 60s); });
    // Shows that the pause really blocks, as otherwise the release below would prove nothing.
    EXPECT_EQ(paused.wait_for(100ms), std::future_status::timeout);
    const auto t0 = Clock::now();
    r.change(c, stop);
    ASSERT_EQ(paused.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(waited.get());
    // The wait allows 60 s, so a result within 30 s can only come from the change.
    EXPECT_LT(Clock::now() - t0, 30s);
  }
  // Not paused: no wait; no change: the whole wait, and false.
  StopSignal stop;
  PlaybackControl c(stop);
  c.waitWhilePaused();
  EXPECT_FALSE(c.waitForChange(c.epoch(), 20ms));
  // A wait for an epoch already past returns at once.
  c.togglePause();
  // The epoch is 1 after the toggle, so the change since 0 has already happened.
  EXPECT_TRUE(c.waitForChange(0, 60s));
}

// The progress line says SEEKING from a seek until a frame of its target is
// shown; an older pipeline's frame does not end it.
TEST(PlaybackControlTest, SeekingUntilAFrameOfTheTargetIsShown) {
  StopSignal stop;
  PlaybackControl c(stop);
  c.showed(0, 5);
  EXPECT_FALSE(c.snapshot().seeking);
  c.seekBy(10);
  EXPECT_TRUE(c.snapshot().seeking);
  c.showed(c.epoch() - 1, 5.2);
  EXPECT_TRUE(c.snapshot().seeking);
  c.togglePause();
  EXPECT_TRUE(c.snapshot().seeking) << "a pause does not show the target";
  c.togglePause();
  // The seek made the epoch 1 and the two toggles made it 3. The seek is still pending across
  // them, and a frame reported with the current epoch completes it.
  c.showed(c.epoch(), 15);
  EXPECT_FALSE(c.snapshot().seeking);
  EXPECT_EQ(c.snapshot().seeks, 1u);
}

// At the start and after a change the picture's first frame and the sound's
// first segment wait for each other; who waits for what, and what ends a wait.
TEST(PlaybackControlTest, PictureAndSoundMeetAtTheStartAndAfterAChange) {
  using Party = PlaybackControl::Party;
  using Meeting = PlaybackControl::Meeting;
  struct Row {
    std::string name;
    bool soundExpected;
    bool change;           // a resume happens first (else epoch 0: the start)
    Party first;           // who arrives first and waits
    std::function<void(PlaybackControl&, StopSignal&, std::uint64_t)> then;  // what the test thread does meanwhile
    Meeting want;
  };
  auto nothing = [](PlaybackControl&, StopSignal&, std::uint64_t) {};
  auto sound = [](PlaybackControl& c, StopSignal&, std::uint64_t e) { c.meet(Party::sound, e, 0s); };
  auto picture = [](PlaybackControl& c, StopSignal&, std::uint64_t e) { c.meet(Party::picture, e, 0s); };
  auto soundOlder = [](PlaybackControl& c, StopSignal&, std::uint64_t e) { c.meet(Party::sound, e - 1, 0s); };
  auto pause = [](PlaybackControl& c, StopSignal&, std::uint64_t) { c.togglePause(); };
  auto stop = [](PlaybackControl&, StopSignal& s, std::uint64_t) { s.raise(); };
  const std::vector<Row> rows = {
      {"at the start the picture waits for the sound", true, false, Party::picture, sound, Meeting::met},
      {"at the start the sound waits for the picture", true, false, Party::sound, picture, Meeting::met},
      {"no sound: the start waits for nobody", false, false, Party::picture, nothing, Meeting::alone},
      {"no sound: the picture goes on", false, true, Party::picture, nothing, Meeting::alone},
      {"the picture waits for the sound", true, true, Party::picture, sound, Meeting::met},
      {"the sound waits for the picture", true, true, Party::sound, picture, Meeting::met},
      {"a sound ready in an older epoch is not ready", true, true, Party::picture, soundOlder, Meeting::late},
      {"a pause ends the wait", true, true, Party::picture, pause, Meeting::changed},
      {"the stop ends the wait", true, true, Party::sound, stop, Meeting::changed},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    StopSignal stopSignal;
    PlaybackControl c(stopSignal);
    if (r.soundExpected) c.expectSound();
    if (r.change) {
      c.togglePause();
      c.togglePause();
    }
    const std::uint64_t e = c.epoch();
    // Whatever the test thread does, a late meeting takes the whole limit.
    const auto limit = r.want == Meeting::late ? 300ms : 60s;
    auto waited = std::async(std::launch::async, [&] { return c.meet(r.first, e, limit); });
    if (r.want == Meeting::met || r.want == Meeting::changed) {
      EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout) << "returned before the other party came";
    }
    r.then(c, stopSignal, e);
    ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(waited.get(), r.want);
  }
  // One party ready before the other arrives: the second does not wait.
  StopSignal stopSignal;
  PlaybackControl c(stopSignal);
  c.expectSound();
  c.seekBy(10);
  EXPECT_EQ(c.meet(Party::sound, c.epoch(), 0s), Meeting::late);
  EXPECT_EQ(c.meet(Party::picture, c.epoch(), 60s), Meeting::met);
}

// The clock runs from the first frame shown in an epoch, stops at a pause
// and waits for the next epoch's first frame.
TEST(PlaybackControlTest, ClockRunsFromTheFirstFrameOfEachEpoch) {
  StopSignal stopSignal;
  PlaybackControl c(stopSignal, 30);
  EXPECT_FALSE(c.clockPosition()) << "no frame shown yet";
  const auto before = std::chrono::steady_clock::now();
  c.startClock(0, 30);
  auto at = c.clockPosition();
  ASSERT_TRUE(at);
  EXPECT_GE(*at, 30.0);
  // Wall time moves the clock by as much, measured around the calls.
  std::this_thread::sleep_for(50ms);
  const auto read = std::chrono::steady_clock::now();
  at = c.clockPosition();
  const auto after = std::chrono::steady_clock::now();
  ASSERT_TRUE(at);
  EXPECT_GE(*at - 30, 0.05) << "started before the 50 ms sleep";
  EXPECT_LE(*at - 30, std::chrono::duration<double>(after - before).count() + 1e-6);

  c.togglePause();
  EXPECT_FALSE(c.clockPosition()) << "paused";
  c.startClock(c.epoch(), 31);
  EXPECT_FALSE(c.clockPosition()) << "a paused clock is not started";
  c.togglePause();
  EXPECT_FALSE(c.clockPosition()) << "resumed, no frame of the new epoch yet";
  c.startClock(c.epoch() - 1, 31);
  EXPECT_FALSE(c.clockPosition()) << "a frame of the old epoch does not start it";
  c.startClock(c.epoch(), 31);
  at = c.clockPosition();
  ASSERT_TRUE(at);
  EXPECT_GE(*at, 31.0);
  EXPECT_LT(*at, 31.0 + std::chrono::duration<double>(std::chrono::steady_clock::now() - read).count() + 1e-6);
  c.seekBy(60);
  EXPECT_FALSE(c.clockPosition()) << "a seek waits for the frame at its target";
  c.startClock(c.epoch(), 91);
  EXPECT_GE(c.clockPosition().value_or(0), 91.0);
  stopSignal.raise();
  c.startClock(c.epoch(), 5);
  EXPECT_GE(c.clockPosition().value_or(0), 91.0) << "a stopped playback keeps its clock";
}

// Requests counted before they go out, answers from the key thread; an answer
// nobody asked for (one of an earlier playback) changes nothing.
TEST(PlaybackControlTest, StatusAnswersOpenTheWindow) {
  StopSignal stopSignal;
  PlaybackControl c(stopSignal);
  c.statusAnswered();
  EXPECT_EQ(c.flow().unanswered, 0);
  EXPECT_TRUE(c.waitForAnswers(1, 0s));
  const auto firstSent = std::chrono::steady_clock::now();
  c.statusRequested();
  c.statusRequested();
  EXPECT_EQ(c.flow().unanswered, 2);
  EXPECT_GE(c.flow().oldestRequest, firstSent);
  EXPECT_FALSE(c.waitForAnswers(2, 50ms));
  EXPECT_TRUE(c.waitForAnswers(3, 0s));

  auto waited = std::async(std::launch::async, [&] { return c.waitForAnswers(2, 60s); });
  EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout) << "returned before an answer";
  const auto sentBefore = std::chrono::steady_clock::now();
  c.statusAnswered();
  ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(waited.get());
  const auto f = c.flow();
  EXPECT_EQ(f.unanswered, 1);
  EXPECT_GE(f.lastRoundTrip, 100ms) << "the first request went out before the 100 ms wait";
  EXPECT_LE(f.lastAnswer, std::chrono::steady_clock::now());
  EXPECT_GE(f.lastAnswer, sentBefore);

  // A change and the stop cut a wait short, with the window still shut.
  c.statusRequested();
  auto cut = std::async(std::launch::async, [&] { return c.waitForAnswers(1, 60s); });
  EXPECT_EQ(cut.wait_for(100ms), std::future_status::timeout);
  c.togglePause();
  ASSERT_EQ(cut.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(cut.get());
  auto stopped = std::async(std::launch::async, [&] { return c.waitForAnswers(1, 60s); });
  EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout);
  stopSignal.raise();
  ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(stopped.get());
}

}  // namespace
}  // namespace vidlark::term

namespace vidlark::term {
namespace {

using namespace std::chrono_literals;

// The line's rate from the answers: a picture is carried from when it was
// sent, or from the answer before when the line was still busy then.
TEST(LineEstimateTest, AnswersShowTheRate) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t = Clock::now();
  auto at = [&](double s) { return t + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
  const struct Row {
    const char* name;
    StatusRequest request;
    double answered, previous;
    double want;  // seconds a byte; 0: nothing learnt
  } rows[] = {
      {"an idle line: from the send", {at(1), 1000}, 2, 0.5, 0.001},
      {"a busy line: from the answer before", {at(1), 1000}, 2, 1.5, 0.0005},
      {"the first answer", {at(1), 2000}, 2, -1e6, 0.0005},
      {"no bytes known", {at(1), 0}, 2, 0.5, 0},
      {"no time taken", {at(2), 1000}, 2, 2, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LineEstimate line;
    line.answered(r.request, at(r.answered), r.previous < -1e5 ? Clock::time_point{} : at(r.previous));
    EXPECT_NEAR(line.secondsPerByte, r.want, 1e-9);
  }

  // Smoothed: a second sample moves it part of the way, an odd one does not
  // take it over.
  LineEstimate line;
  line.answered({at(0), 1000}, at(1), Clock::time_point{});
  line.answered({at(1), 1000}, at(4), at(1));
  EXPECT_GT(line.secondsPerByte, 0.001);
  EXPECT_LT(line.secondsPerByte, 0.002);
  // The picture size: a larger one at once, smaller ones part of the way.
  line.sent(1000);
  line.sent(3000);
  EXPECT_EQ(line.pictureBytes, 3000);
  line.sent(1000);
  EXPECT_GT(line.pictureBytes, 2000);
  EXPECT_LT(line.pictureBytes, 3000);
}

TEST(LineEstimateTest, TransferBehindThePicturesOnTheWay) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t = Clock::now();
  auto at = [&](double s) { return t + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
  LineEstimate line;
  EXPECT_FALSE(line.transfer({}, at(0), at(0))) << "nothing known";
  line.sent(10000);
  EXPECT_FALSE(line.transfer({}, at(0), at(0))) << "no rate yet";
  line.answered({at(0), 10000}, at(1), Clock::time_point{});  // 10 kB/s
  const struct Row {
    const char* name;
    std::vector<StatusRequest> onTheWay;
    double lastAnswer, now, want;
  } rows[] = {
      {"an idle line: its own transfer", {}, 1, 3, 1.0},
      {"behind one just sent", {{at(3), 10000}}, 1, 3, 2.0},
      {"behind one half carried", {{at(3), 10000}}, 1, 3.5, 1.5},
      {"behind one that went out while another was carried", {{at(2), 5000}, {at(2), 10000}}, 1.8, 2, 2.5},
      {"behind one overdue", {{at(3), 10000}}, 1, 5, 1.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = line.transfer(r.onTheWay, at(r.lastAnswer), at(r.now));
    ASSERT_TRUE(got);
    EXPECT_NEAR(*got, r.want, 1e-6);
  }
}

// The control learns the rate from its own requests and answers.
TEST(PlaybackControlTest, AnswersTeachTheTransfer) {
  StopSignal stopSignal;
  PlaybackControl c(stopSignal);
  EXPECT_FALSE(c.expectedTransfer());
  c.statusRequested(50000);
  EXPECT_FALSE(c.expectedTransfer()) << "no answer yet";
  const auto sent = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(20ms);
  c.statusAnswered();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  auto idle = c.expectedTransfer();
  ASSERT_TRUE(idle);
  EXPECT_GE(*idle, 0.02 * 0.99);
  EXPECT_LE(*idle, took + 0.01);
  c.statusRequested(50000);
  auto behind = c.expectedTransfer();
  ASSERT_TRUE(behind);
  EXPECT_GT(*behind, *idle * 1.5) << "a picture on the way goes first";
}

}  // namespace
}  // namespace vidlark::term
