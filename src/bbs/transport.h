// The connection to the caller: the BBS's inherited socket (Windows), or the
// door's own standard input and output.
#pragma once

#include <memory>

#include "base/io.h"
#include "bbs/user_info.h"
#include "platform/socket.h"

namespace vidlark::bbs {

struct Transport {
  std::shared_ptr<Reader> reader;  ///< raw input; lives for the whole process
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

}  // namespace vidlark::bbs
