// Holds back an ffmpeg that writes numbered files (frame00000.jxl,
// chunk00000.ogg, ...) into a directory that the door empties as it sends
// them. ffmpeg works as fast as its input comes, many times real time, while
// the door sends at real time: left alone it would fill the directory with
// the whole video. This suspends ffmpeg once file (sent + holdAt) exists and
// lets it go on once file (sent + goOnAt) is gone, so the directory holds a
// few files whatever the video's length; yt-dlp then waits on its full pipe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/process.h"

namespace vidlark::proc {

class AheadLimit {
 public:
  /// name(i) is the path of file i; sent counts the files taken so far and
  /// must outlive this object. holdAt > goOnAt > 0, in files. logPrefix starts
  /// the log lines ("audio", "player"). Looks every interval: ffmpeg may
  /// write what it makes in that time past holdAt.
  AheadLimit(std::shared_ptr<platform::Process> ffmpeg, std::function<std::string(int)> name,
             const std::atomic<int>& sent, int holdAt, int goOnAt, std::string logPrefix,
             std::chrono::milliseconds interval);
  /// Ends the watching without resuming a held ffmpeg: destroy it before the
  /// tools are killed (a kill ends a suspended ffmpeg all the same).
  ~AheadLimit();
  AheadLimit(const AheadLimit&) = delete;
  AheadLimit& operator=(const AheadLimit&) = delete;

  /// How many times ffmpeg has been held so far.
  int holds() const { return holds_.load(); }

 private:
  bool waitTick();  // false once ending

  const std::chrono::milliseconds interval_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ending_ = false;
  std::atomic<int> holds_{0};
  std::thread thread_;
};

}  // namespace vidlark::proc
