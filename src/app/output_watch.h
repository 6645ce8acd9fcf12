// The connection's output, watched: the first write to the caller that fails
// is reported once, so the session can end. The caller is gone then, or their
// side stopped reading, whatever their input still does.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/io.h"

namespace vidlark::app {

class OutputWatch : public Writer {
 public:
  explicit OutputWatch(std::shared_ptr<Writer> conn) : conn_(std::move(conn)) {}

  /// Runs onFail with the error of the first failed write, on the writing
  /// thread (at once when a write failed before). Set it once.
  void onFailure(std::function<void(const Error&)> onFail) {
    std::unique_lock lk(mu_);
    onFail_ = std::move(onFail);
    if (!first_) return;
    Error e = *first_;
    auto f = onFail_;
    lk.unlock();
    f(e);
  }

  Result<std::size_t> write(std::span<const std::uint8_t> data) override {
    auto n = conn_->write(data);
    if (!n && !failed_.exchange(true)) {
      std::unique_lock lk(mu_);
      first_ = n.error();
      auto f = onFail_;
      lk.unlock();
      if (f) f(n.error());
    }
    return n;
  }

 private:
  std::shared_ptr<Writer> conn_;
  std::atomic<bool> failed_{false};
  std::mutex mu_;
  std::function<void(const Error&)> onFail_;
  std::optional<Error> first_;
};

}  // namespace vidlark::app
