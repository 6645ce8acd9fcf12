/*
 * Checks that a failing connection is reported once through the callback, whether the write fails
 * before or after the callback is set, while the failed write still returns its error to the
 * sender.
 */
#include "app/output_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vidlark::app {
namespace {

// A connection whose writes fail from the nth on.
class BreakingWriter : public Writer {
 public:
  explicit BreakingWriter(int okWrites) : ok_(okWrites) {}
  Result<std::size_t> write(std::span<const std::uint8_t> d) override {
    // With ok_ at 1 the first call succeeds and leaves 0, so the second and later ones fail;
    // starting at 0, the first call fails already.
    if (ok_-- > 0) return d.size();
    return fail("write: Broken pipe");
  }

 private:
  int ok_;
};

Result<std::size_t> send(Writer& w, std::string_view s) {
  return w.write({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

TEST(OutputWatchTest, ReportsTheFirstFailedWriteOnce) {
  OutputWatch w(std::make_shared<BreakingWriter>(1));
  std::vector<std::string> failures;
  w.onFailure([&](const Error& e) { failures.push_back(e.message); });
  EXPECT_TRUE(send(w, "ok"));
  EXPECT_TRUE(failures.empty());
  auto bad = send(w, "lost");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "write: Broken pipe") << "the error goes on to the writer's caller";
  EXPECT_FALSE(send(w, "lost too"));
  EXPECT_EQ(failures, std::vector<std::string>{"write: Broken pipe"});
}

TEST(OutputWatchTest, AFailureBeforeTheCallbackIsReportedWhenItIsSet) {
  OutputWatch w(std::make_shared<BreakingWriter>(0));
  EXPECT_FALSE(send(w, "early"));
  int calls = 0;
  // The report comes from inside this call, so the count can be checked right after it without
  // waiting.
  w.onFailure([&](const Error&) { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(send(w, "later"));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vidlark::app
