/*
 * Keeps an animation moving while work runs, with three threads at once: the worker, the spinner
 * and the calling thread, which reads keys. Two signals run in opposite directions: finished tells
 * the reading loop that work has returned, and stop tells work to give up. Both threads have ended
 * before spinWhile returns.
 */
#include "screen/spinner.h"

#include <chrono>

#include "base/text.h"
#include "platform/log.h"
#include "term/keys.h"

namespace vidlark::screen {

namespace {
constexpr std::string_view kFrames[] = {"\260", "\261", "\262", "\333", "\262", "\261"};

// The name of a key that cancels the work, else "".
const char* cancelKey(const term::KeyEvent& e) {
  if (e.key == term::Key::escape) return "Esc";
  if (e.key == term::Key::ctrlC) return "Ctrl-C";
  if (e.key == term::Key::text && (e.byte == 'q' || e.byte == 'Q')) return "Q";
  return "";
}
}  // namespace

void spinner(Writer& w, int row, int col, std::string label, const term::StopSignal& done) {
  for (std::size_t frame = 0; !done.raised(); ++frame) {
    std::string s = cursorPos(row, col) + "\033[93m";
    // The modulus must equal the number of entries in kFrames.
    s += kFrames[frame % 6];
    s += " \033[90m" + label + "\033[0m";
    put(w, s);
    done.waitFor(std::chrono::milliseconds(100));
  }
  put(w, cursorPos(row, col) + "\033[K");
}

// done_ is declared before thread_, so it is already constructed when the new thread first looks
// at it.
SpinnerTask::SpinnerTask(Writer& w, int row, int col, std::string label)
    : thread_([this, &w, row, col, label = std::move(label)]() mutable { spinner(w, row, col, std::move(label), done_); }) {}

void SpinnerTask::stop() {
  done_.raise();
  // A second call, such as the destructor's after an explicit stop(), finds nothing left to join.
  if (thread_.joinable()) thread_.join();
}

SpinnerTask::~SpinnerTask() { stop(); }

SpinEnd spinWhile(Writer& w, term::ConnInput& in, int row, int col, std::string label,
                  const std::function<void(const term::StopToken&)>& work) {
  term::StopSignal stop;
  term::StopSignal finished;
  // The worker holds references to locals here, so it must be joined before they go out of scope.
  std::thread worker([&] {
    work(stop.token());
    finished.raise();
  });
  SpinnerTask spin(w, row, col, std::move(label));

  constexpr std::size_t kKeepLimit = 4096;
  std::string kept;  // bytes read that did not cancel, to go back to in
  std::string after;  // a byte read past the cancelling key
  term::KeyDecoder dec;
  bool escPending = false;
  SpinEnd end = SpinEnd::done;
  const char* why = "";
  for (;;) {
    std::uint8_t b = 0;
    // An arrow key and the Esc key can start with the same byte, so the byte after an ESC is
    // awaited only briefly; an empty read means Esc.
    if (escPending) {
      auto some = in.readSome(std::chrono::steady_clock::now() + kLoneEscWait, 1);
      if (!some) {
        end = SpinEnd::hungUp;
        break;
      }
      if (some->empty()) {
        end = SpinEnd::cancelled;
        why = "Esc";
        break;
      }
      b = static_cast<std::uint8_t>((*some)[0]);
    } else {
      auto got = in.readByte(finished.token());
      if (!got) {
        // The read also fails when finished is raised; that alone is the normal end, not a
        // hang-up.
        if (!finished.raised() || got.error().eof) end = SpinEnd::hungUp;
        break;
      }
      b = *got;
    }
    auto step = dec.feed(b);
    if (step.event) why = cancelKey(*step.event);
    if (!*why && !step.consumed) {
      // The key ended before b, which starts the next one.
      step = dec.feed(b);
      if (step.event) why = cancelKey(*step.event);
    } else if (*why && !step.consumed) {
      after.assign(1, static_cast<char>(b));
    }
    if (*why) {
      end = SpinEnd::cancelled;
      break;
    }
    // Bytes beyond the limit are still checked for cancelling keys, but are not given back.
    if (kept.size() < kKeepLimit) kept += static_cast<char>(b);
    escPending = b == 0x1b && dec.midSequence();
  }
  // Stop must be raised before the join, or a cancel would wait for the full work. The spinner
  // stops last, so it keeps moving while work winds down.
  if (end != SpinEnd::done) stop.raise();
  worker.join();
  spin.stop();
  // A cancel discards the keys typed before it; only a byte read past the cancelling key goes
  // back.
  if (end == SpinEnd::cancelled) {
    vlog("spinner: cancelled by the caller's %s", why);
    if (!after.empty()) in.unread(after);
  } else if (end == SpinEnd::hungUp) {
    vlog("spinner: the caller's input ended");
  } else if (!kept.empty()) {
    in.unread(kept);
  }
  return end;
}

}  // namespace vidlark::screen
