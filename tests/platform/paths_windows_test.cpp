// Paths on Windows: temporary, home and program locations, the search path
// with PATHEXT, and UTF-8 through the wide API.
#include "platform/paths.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/file.h"
#include "test_util.h"

namespace vidlark::platform {
namespace {

using testing::TempDir;

// Sets a variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // The old value is read in the initialiser list, before the body sets the new one; the other way
  // round the destructor would restore the test's own value.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name), old_(getEnv(name)) { set(value); }
  ~ScopedEnv() { set(old_); }

 private:
  // No value removes the variable, while an empty string sets it to empty. Both states are
  // restored as they were found.
  void set(const std::optional<std::string>& v) {
    if (v) ::setenv(name_, v->c_str(), 1);
    else ::unsetenv(name_);
  }
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WindowsPathsTest, TempDirIsADirectoryWithoutTrailingSeparator) {
  std::string t = tempDir();
  ASSERT_FALSE(t.empty());
  EXPECT_NE(t.back(), '\\');
  DWORD a = GetFileAttributesW(std::wstring(t.begin(), t.end()).c_str());
  ASSERT_NE(a, INVALID_FILE_ATTRIBUTES) << t;
  EXPECT_TRUE(a & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(WindowsPathsTest, TempDirsAreMadeAndRemovedWithTheirContents) {
  // The star marks where the unique part goes. The text on both sides of it must survive, which
  // the prefix and suffix checks below confirm.
  auto d = makeTempDir("vidlark-gr\xc3\xbc\xc3\x9f" "e-*-x");
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(dirName(*d), tempDir());
  std::string base = baseName(*d);
  EXPECT_TRUE(base.starts_with("vidlark-gr\xc3\xbc\xc3\x9f" "e-")) << base;
  EXPECT_TRUE(base.ends_with("-x")) << base;
  EXPECT_EQ(base.find('*'), std::string::npos);
  ASSERT_TRUE(fileStatusOk(*d));
  auto nested = makeTempDir("vidlark-other-*");
  ASSERT_TRUE(nested);
  EXPECT_NE(*nested, *d);
  (void)removeAll(*nested);

  // A file inside makes the removal work on a directory with contents. It is closed first, since
  // an open handle can keep Windows from deleting it.
  auto h = openTruncate(joinPath(*d, "chunk00000.wav"));
  ASSERT_TRUE(h);
  h->close();
  ASSERT_TRUE(removeAll(*d));
  EXPECT_FALSE(fileStatusOk(*d));
  EXPECT_TRUE(removeAll(*d)) << "a missing path is no error";
}

TEST(WindowsPathsTest, JoinAndSplitUseBackslashes) {
  EXPECT_EQ(joinPath("C:\\bbs", "vidlark.log"), "C:\\bbs\\vidlark.log");
  EXPECT_EQ(joinPath("C:\\bbs\\", "x"), "C:\\bbs\\x");
  EXPECT_EQ(dirName("C:\\bbs\\doors\\vidlark.exe"), "C:\\bbs\\doors");
  // Forward slashes count as separators too when a path is taken apart.
  EXPECT_EQ(baseName("C:/bbs/doors/vidlark.exe"), "vidlark.exe");
}

TEST(WindowsPathsTest, ProgramAndHome) {
  auto exe = executablePath();
  ASSERT_TRUE(exe) << exe.error().message;
  EXPECT_TRUE(baseName(*exe) == "vidlark_tests.exe") << *exe;
  EXPECT_TRUE(fileStatusOk(*exe));

  ScopedEnv profile("USERPROFILE", "C:\\Users\\J\xc3\xbcrgen");
  EXPECT_EQ(*homeDir(), "C:\\Users\\J\xc3\xbcrgen");
  // This second guard on the same name saves the value set by the first. Locals are destroyed in
  // reverse order, so the first guard still puts back the real value last.
  ScopedEnv noProfile("USERPROFILE", std::nullopt);
  ScopedEnv drive("HOMEDRIVE", "D:");
  ScopedEnv path("HOMEPATH", "\\home");
  // With USERPROFILE gone, the home directory is HOMEDRIVE followed directly by HOMEPATH: "D:" and
  // "\home" give "D:\home".
  EXPECT_EQ(*homeDir(), "D:\\home");
}

TEST(WindowsPathsTest, EnvironmentKeepsUtf8AndTellsEmptyFromUnset) {
  ScopedEnv a("VIDLARK_T_UTF8", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93");
  EXPECT_EQ(getEnv("VIDLARK_T_UTF8"), "Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93");
  EXPECT_EQ(getEnv("vidlark_t_utf8"), "Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93") << "names ignore case";
  ScopedEnv b("VIDLARK_T_EMPTY", "");
  EXPECT_EQ(getEnv("VIDLARK_T_EMPTY"), "");
  EXPECT_EQ(getEnv("VIDLARK_T_NEVER_SET"), std::nullopt);
}

TEST(WindowsPathsTest, LookPathHonoursPathextAndSkipsBatchFiles) {
  TempDir dir;
  std::string tool = dir.write("vidlark-probe-tool.exe", "MZ");
  // The file without an extension sits beside the .exe and must not be picked for the bare name.
  dir.write("vidlark-probe-tool", "not a program");
  std::string com = dir.write("vidlark-com.com", "MZ");
  dir.write("vidlark-batch.bat", "@echo off\r\n");
  dir.write("vidlark-script.cmd", "@echo off\r\n");
  // The search has to get past a directory that does not exist, take the quotes off the second
  // entry and cope with the empty entry after the last semicolon.
  ScopedEnv path("PATH", "C:\\nowhere;\"" + dir.path() + "\";");
  // Batch extensions are listed on purpose: the refusals below then come from the lookup's own
  // rule and not from PATHEXT lacking them.
  ScopedEnv pathext("PATHEXT", ".COM;.EXE;.BAT;.CMD");
  EXPECT_EQ(lookPath("vidlark-probe-tool"), tool);
  EXPECT_EQ(lookPath("vidlark-probe-tool.exe"), tool);
  EXPECT_EQ(lookPath("vidlark-com"), com);
  EXPECT_EQ(lookPath("vidlark-batch"), std::nullopt);
  EXPECT_EQ(lookPath("vidlark-batch.bat"), std::nullopt);
  EXPECT_EQ(lookPath("vidlark-script"), std::nullopt);
  EXPECT_EQ(lookPath("vidlark-missing"), std::nullopt);
  EXPECT_EQ(lookPath(""), std::nullopt);
  // A path is taken as it is, with an extension added when it has none.
  EXPECT_EQ(lookPath(joinPath(dir.path(), "vidlark-probe-tool")), tool);
  EXPECT_EQ(lookPath(dir.path()), std::nullopt) << "a directory is no program";
}

}  // namespace
}  // namespace vidlark::platform
