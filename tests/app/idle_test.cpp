/*
 * Pins down how an idle limit is parsed from text in minutes and how long before that limit the
 * warning comes.
 */
#include "app/idle.h"

#include <gtest/gtest.h>

namespace vidlark::app {
namespace {

using namespace std::chrono_literals;

TEST(IdleSettingTest, MinutesWholeOrDecimalZeroForNoneAnythingElseRefused) {
  struct Row {
    std::optional<std::string> value;
    std::optional<std::chrono::milliseconds> limit;
  };
  // Fractions are of a minute: 0.05 x 60 s is 3 s. Three decimals and 9999 pass; four decimals and
  // 10000 are refused.
  const Row rows[] = {
      {std::nullopt, 10min},
      {"10", 10min},
      {" 3 ", 3min},
      {"0", 0ms},
      {"0.05", 3s},
      {"1.5", 90s},
      {"0.001", 60ms},
      {"9999", std::chrono::minutes(9999)},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {"10m", std::nullopt},
      {"1e3", std::nullopt},
      {"1.", std::nullopt},
      {".5", std::nullopt},
      {"1.2345", std::nullopt},
      {"10000", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(parseIdleMinutes(r.value), r.limit) << (r.value ? "\"" + *r.value + "\"" : "unset");
  }
}

// Both rules meet at two minutes, where half is also 1min; below it, 3s gives 1500ms.
TEST(IdleSettingTest, WarningOneMinuteBeforeOrHalfwayForShortLimits) {
  EXPECT_EQ(idleWarning(10min), 1min);
  EXPECT_EQ(idleWarning(121s), 1min);
  EXPECT_EQ(idleWarning(2min), 1min);
  EXPECT_EQ(idleWarning(1min), 30s);
  EXPECT_EQ(idleWarning(3s), 1500ms);
}

}  // namespace
}  // namespace vidlark::app
