// The connection to the caller: the BBS's inherited socket (Windows), or the
// door's own standard input and output.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/io.h"
#include "bbs/user_info.h"
#include "platform/socket.h"

namespace vidlark::bbs {

struct Transport {
  /// The caller's input, raw but for a socket's telnet commands; lives for the whole process.
  std::shared_ptr<Reader> reader;
  std::shared_ptr<Writer> writer;
  bool readerIsStdin = false;      ///< true when reader is the process's standard input
};

/// Chooses and opens the connection once, after the command-line overrides
/// have been applied to the caller record.
Transport openBBSTransport(const UserInfo& user);
/// openBBSTransport over the given socket calls; nullptr means the platform has
/// none, and the dropfile's socket is then not used.
Transport openTransport(const UserInfo& user, std::shared_ptr<platform::SocketCalls> calls);

/// Fans every write out to the connection and then to a file; a failed write
/// to the connection ends that write. Owns the file handle.
class TeeWriter : public Writer {
 public:
  TeeWriter(std::shared_ptr<Writer> conn, std::shared_ptr<Writer> file) : conn_(std::move(conn)), file_(std::move(file)) {}
  Result<std::size_t> write(std::span<const std::uint8_t> data) override {
    auto n = conn_->write(data);
    if (!n) return n;
    auto f = file_->write(data);
    if (!f) return f;
    return n;
  }

 private:
  std::shared_ptr<Writer> conn_, file_;
};

/// Serialises writes to the caller and lets one last write close the output.
/// The signal watcher restores the caller's screen from its own thread while
/// the main thread may still be drawing; without this the restore could land
/// in the middle of a frame, or be followed by a prompt.
class SealableWriter : public Writer {
 public:
  explicit SealableWriter(std::shared_ptr<Writer> inner) : inner_(std::move(inner)) {}
  /// After sealing, fails with "output closed" and writes nothing.
  Result<std::size_t> write(std::span<const std::uint8_t> data) override;
  /// Writes data as the last bytes the caller receives. A write already in
  /// progress is waited for at most `wait` (a stalled caller must not hold up
  /// the ending); if it does not finish, data is dropped and false returned.
  bool writeLast(std::string_view data, std::chrono::milliseconds wait);

 private:
  std::shared_ptr<Writer> inner_;
  std::timed_mutex mu_;
  std::atomic<bool> sealed_{false};
};

}  // namespace vidlark::bbs
