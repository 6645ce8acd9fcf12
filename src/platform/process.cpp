#include "platform/process.h"

#include <thread>

#include "base/text.h"
#include "platform/stderr_capture.h"

namespace vidlark::platform {

void startCapture(std::shared_ptr<Capture> cap, Handle h) {
  std::thread([cap = std::move(cap), h = std::move(h)]() mutable {
    std::uint8_t buf[4096];
    for (;;) {
      auto n = readHandle(h.get(), buf);
      if (!n) break;
      std::lock_guard lk(cap->mu);
      cap->text.append(reinterpret_cast<const char*>(buf), *n);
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

Result<RunOutput> runToEnd(const std::vector<std::string>& argv) {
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
    r.out.append(reinterpret_cast<const char*>(buf), *n);
  }
  r.status = (*p)->wait();
  r.err = (*p)->stderrText();
  return r;
}

void reapInBackground(std::shared_ptr<Process> p, std::function<void(Process&)> then) {
  std::thread([p = std::move(p), then = std::move(then)] {
    p->wait();
    if (then) then(*p);
  }).detach();
}

}  // namespace vidlark::platform
