#include "proc/ahead_limit.h"

#include <utility>

#include "platform/log.h"
#include "platform/paths.h"

namespace vidlark::proc {

AheadLimit::AheadLimit(std::shared_ptr<platform::Process> ffmpeg, std::function<std::string(int)> name,
                       const std::atomic<int>& sent, int holdAt, int goOnAt, std::string logPrefix,
                       std::chrono::milliseconds interval)
    : interval_(interval),
      thread_([this, ff = std::move(ffmpeg), name = std::move(name), &sent, holdAt, goOnAt,
               prefix = std::move(logPrefix)] {
        bool held = false;
        while (waitTick()) {
          const int at = sent.load();
          if (!held && platform::fileStatusOk(name(at + holdAt))) {
            if (auto s = ff->suspend(); !s) {
              vlog("%s: cannot hold ffmpeg back (%s)", prefix.c_str(), s.error().message.c_str());
              return;
            }
            held = true;
            // Once: in a long video it is held every few seconds.
            if (holds_.fetch_add(1) == 0)
              vlog("%s: ffmpeg %d files ahead at file %d, held", prefix.c_str(), holdAt, at);
          } else if (held && !platform::fileStatusOk(name(at + goOnAt))) {
            if (auto s = ff->resume(); !s) {
              // A held ffmpeg would starve the door until the caller stops
              // it; ended, the attempt ends with what it has sent.
              vlog("%s: cannot let ffmpeg go on (%s), ending it", prefix.c_str(), s.error().message.c_str());
              ff->kill();
              return;
            }
            held = false;
          }
        }
      }) {}

bool AheadLimit::waitTick() {
  std::unique_lock lk(mu_);
  return !cv_.wait_for(lk, interval_, [this] { return ending_; });
}

AheadLimit::~AheadLimit() {
  {
    std::lock_guard lk(mu_);
    ending_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

}  // namespace vidlark::proc
