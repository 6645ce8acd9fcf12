/*
 * Runs the parts of child handling that need no system calls of their own: draining pipes, wording
 * an exit status and reaping off the caller's thread. A detached reader fills a shared Capture
 * under its mutex, while runToEnd reads standard output on the calling thread and waits only after
 * that. Background reaps share one counter, which waitForBackgroundReaps watches.
 */
#include "platform/process.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "platform/stderr_capture.h"

namespace vidlark::platform {

void Capture::append(std::string_view bytes) {
  const std::size_t total = text.size() + bytes.size();
  if (total <= kKeep) {
    text.append(bytes);
    return;
  }
  const std::size_t cut = total - kKeep;
  dropped += cut;
  // With 8000 bytes held and 500 new, cut is 308 and comes off the old text. With 10000 new, cut
  // is 9808: all the old text goes, and 1808 bytes of the new.
  if (cut >= text.size()) {
    bytes.remove_prefix(cut - text.size());
    text.assign(bytes);
  } else {
    text.erase(0, cut);
    text.append(bytes);
  }
  // A line cut at its start would read as a different message.
  if (auto nl = text.find('\n'); nl != std::string::npos && nl + 1 < text.size()) {
    // A newline in last place is passed over, so a single overlong line keeps its tail instead of
    // leaving nothing.
    dropped += nl + 1;
    text.erase(0, nl + 1);
  }
}

void startCapture(std::shared_ptr<Capture> cap, Handle h) {
  std::thread([cap = std::move(cap), h = std::move(h)]() mutable {
    std::uint8_t buf[4096];
    for (;;) {
      auto n = readHandle(h.get(), buf);
      if (!n) break;
      // Taken only after the blocking read returns, so a silent child never keeps others from the
      // text.
      std::lock_guard lk(cap->mu);
      cap->append({reinterpret_cast<const char*>(buf), *n});
    }
    std::lock_guard lk(cap->mu);
    cap->done = true;
    cap->cv.notify_all();
  }).detach();
}

std::string ExitStatus::describe() const {
  if (signal != 0) {
    switch (signal) {
      case 9: return "signal: killed";
      case 15: return "signal: terminated";
      case 2: return "signal: interrupt";
      case 1: return "signal: hangup";
      case 13: return "signal: broken pipe";
      case 6: return "signal: aborted";
      case 11: return "signal: segmentation fault";
      default: return strf("signal: %d", signal);
    }
  }
  return strf("exit status %d", code);
}

Result<RunOutput> runToEnd(const std::vector<std::string>& argv, std::size_t keep) {
  SpawnOptions o;
  o.argv = argv;
  o.stdoutMode = StdoutMode::pipe;
  o.stderrMode = StderrMode::capture;
  auto p = Process::start(o);
  if (!p) return fail(p.error());
  RunOutput r;
  HandleReader out((*p)->takeStdout());
  std::uint8_t buf[16384];
  for (;;) {
    auto n = out.read(buf);
    if (!n) break;
    // Once keep is reached take is 0, yet reading goes on: a child stuck on a full pipe would
    // never exit. With keep 10 and 8 held, a read of 5 adds 2 and sets outCut.
    const std::size_t take = std::min(*n, keep - r.out.size());
    r.out.append(reinterpret_cast<const char*>(buf), take);
    r.outCut = r.outCut || take < *n;
  }
  r.status = (*p)->wait();
  r.err = (*p)->stderrText();
  return r;
}

namespace {
struct PendingReaps {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
};
PendingReaps& pendingReaps() {
  // Never destroyed: detached tasks may still finish while statics are torn down.
  static auto* p = new PendingReaps;
  return *p;
}
}  // namespace

void reapInBackground(std::shared_ptr<Process> p, std::function<void(Process&)> then) {
  auto& pending = pendingReaps();
  {
    std::lock_guard lk(pending.mu);
    // Counted before the thread exists, so a wait begun right after this call already sees the
    // task.
    ++pending.count;
  }
  std::thread([p = std::move(p), then = std::move(then), &pending] {
    p->wait();
    if (then) then(*p);
    std::lock_guard lk(pending.mu);
    if (--pending.count == 0) pending.cv.notify_all();
  }).detach();
}

bool waitForBackgroundReaps(std::chrono::milliseconds limit) {
  auto& pending = pendingReaps();
  std::unique_lock lk(pending.mu);
  // Returns at once when the count is already zero, whatever the limit.
  return pending.cv.wait_for(lk, limit, [&] { return pending.count == 0; });
}

}  // namespace vidlark::platform
