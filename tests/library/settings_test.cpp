/*
 * Checks how two environment variables set the edit level and the library path, and what applies
 * when a value is absent or unusable.
 */
#include "library/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/paths.h"

namespace vidlark::library {
namespace {

class LibrarySettingsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("VIDLARK_LIBRARY_PATH");
    unsetenv("VIDLARK_LIBRARY_EDIT_SECLEVEL");
  }
};

TEST_F(LibrarySettingsTest, EditLevel) {
  struct Row {
    const char* value;
    int want;
  };
  // The whole value must be an integer that fits: "95 " and "9.5" give 90, not 95 or 9, while -5
  // passes unclamped.
  for (Row r : {Row{nullptr, 90}, Row{"", 90}, Row{"0", 0}, Row{"-5", -5}, Row{"+100", 100}, Row{"abc", 90},
                Row{"95 ", 90}, Row{"9.5", 90}, Row{"99999999999", 90}}) {
    if (r.value) setenv("VIDLARK_LIBRARY_EDIT_SECLEVEL", r.value, 1);
    else unsetenv("VIDLARK_LIBRARY_EDIT_SECLEVEL");
    EXPECT_EQ(libraryEditSecLevel(), r.want) << (r.value ? r.value : "(unset)");
  }
}

TEST_F(LibrarySettingsTest, PathFromEnvironmentOrBesideTheProgram) {
  setenv("VIDLARK_LIBRARY_PATH", "/srv/bbs/streams.json", 1);
  EXPECT_EQ(libraryPath(), "/srv/bbs/streams.json");
  // An empty value names no path, so the result falls back to the program's directory.
  setenv("VIDLARK_LIBRARY_PATH", "", 1);
  auto exe = platform::executablePath();
  ASSERT_TRUE(exe);
  EXPECT_EQ(libraryPath(), platform::joinPath(platform::dirName(*exe), "streams.json"));
}

}  // namespace
}  // namespace vidlark::library
