// The clean-up stack of an orderly end: actions pushed as their resources come
// up, run once in reverse order.
#pragma once

#include <functional>
#include <vector>

namespace vidlark::app {

class CleanupStack {
 public:
  void push(std::function<void()> action) { actions_.push_back(std::move(action)); }
  /// Runs every action, last pushed first, and empties the stack.
  void run() {
    while (!actions_.empty()) {
      auto a = std::move(actions_.back());
      actions_.pop_back();
      if (a) a();
    }
  }
  ~CleanupStack() { run(); }

 private:
  std::vector<std::function<void()>> actions_;
};

}  // namespace vidlark::app
