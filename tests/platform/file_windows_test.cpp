// Files on Windows: shared appends, truncation, the bounded read of regular
// files only, and the library's save that renames over the old file.
#include "platform/file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "library/library_file.h"
#include "test_util.h"

namespace vidlark::platform {
namespace {

using testing::TempDir;

// The helper returns void because ASSERT_TRUE leaves the function with a plain return. A failed
// write therefore ends only this helper; the calling test is marked as failed but runs on.
void writeText(NativeHandle h, const std::string& s) {
  auto r = writeHandle(h, {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  ASSERT_TRUE(r) << r.error().message;
}

TEST(WindowsFileTest, TwoAppendHandlesBothLandAtTheEnd) {
  TempDir dir;
  std::string path = dir.file("shared.log");
  auto a = openAppend(path);
  auto b = openAppend(path);  // a second door process appending to the same log
  ASSERT_TRUE(a) << a.error().message;
  ASSERT_TRUE(b) << b.error().message;
  // The writes alternate between the handles on purpose. Both were opened on an empty file, so a
  // handle that kept its own position would put "two" over "one" at offset 0 instead of after it.
  writeText(a->get(), "one\n");
  writeText(b->get(), "two\n");
  writeText(a->get(), "three\n");
  auto text = readFile(path);  // readable while both are open
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "one\ntwo\nthree\n");
  a->close();
  b->close();
  auto again = openAppend(path);
  ASSERT_TRUE(again);
  writeText(again->get(), "four\n");
  again->close();
  EXPECT_EQ(*readFile(path), "one\ntwo\nthree\nfour\n");
}

TEST(WindowsFileTest, TruncateEmptiesAnExistingFile) {
  TempDir dir;
  // The old text is longer than the new one, so a file opened without truncation would show:
  // writing "new" over it would leave "new and longer content".
  std::string path = dir.write("vidlark.out", "old and longer content");
  auto h = openTruncate(path);
  ASSERT_TRUE(h) << h.error().message;
  writeText(h->get(), "new");
  h->close();
  EXPECT_EQ(*readFile(path), "new");
}

TEST(WindowsFileTest, NonAsciiNamesAndFailures) {
  TempDir dir;
  // The literal is split before the e because a hex escape takes every hex digit that follows it;
  // joined up, \x9f and e would be read as one oversized escape.
  std::string path = dir.file("Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93.txt");
  auto h = openTruncate(path);
  ASSERT_TRUE(h) << h.error().message;
  writeText(h->get(), "x");
  h->close();
  EXPECT_EQ(*readFile(path), "x");
  EXPECT_TRUE(fileStatusOk(path));

  auto missing = readFile(dir.file("missing.txt"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("missing.txt"), std::string::npos);
  EXPECT_FALSE(openAppend(dir.path()));  // a directory is no log file
}

TEST(WindowsFileTest, LibrarySaveReplacesTheExistingFile) {
  TempDir dir;
  std::string path = dir.write("streams.json", "[]");
  // The save and load calls take no path, so this variable points them at the temporary file. It
  // has to be set before the first save.
  SetEnvironmentVariableW(L"VIDLARK_LIBRARY_PATH", std::wstring(path.begin(), path.end()).c_str());
  auto first = library::saveLibrary({{"First", "https://a.example/1"}});
  ASSERT_TRUE(first) << first.error().message;
  // Two entries follow a save of one, so the count tells replacing from adding: a file that kept
  // the first save would load three.
  auto second = library::saveLibrary({{"Second", "https://b.example/2"}, {"Third", "abcdefghijk"}});
  ASSERT_TRUE(second) << second.error().message;
  auto loaded = library::loadLibrary();
  // Cleared before the size check, because a failing ASSERT returns at once and would leave the
  // variable set for later tests.
  SetEnvironmentVariableW(L"VIDLARK_LIBRARY_PATH", nullptr);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].Title, "Second");
  EXPECT_EQ(loaded[1].URL, "abcdefghijk");
}

// A pipe or a device opens like a file on Windows: the read refuses it at
// once instead of waiting for data that may never come.
TEST(WindowsFileTest, PipesDevicesAndDirectoriesAreRefused) {
  TempDir dir;
  const std::string pipeName = "\\\\.\\pipe\\vidlark-read-test-" + std::to_string(GetCurrentProcessId());
  // The server end can only write and never does, so a plain read from the client side would
  // block. It must stay open through the loop, since the pipe's name exists only while a handle to
  // it does.
  HANDLE server = CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096,
                                   0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  struct Row {
    std::string path;
    const char* kind;
  };
  const Row rows[] = {
      {pipeName, "a pipe"},
      {"NUL", "a character device"},
      {dir.path(), "a directory"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    auto got = readFile(r.path, 1000);
    ASSERT_FALSE(got);
    // The message carries the path and the kind, so the NUL row expects "read NUL: not a regular
    // file (a character device)".
    EXPECT_EQ(got.error().message, "read " + r.path + ": not a regular file (" + r.kind + ")");
  }
  CloseHandle(server);
  EXPECT_FALSE(isRegularFile(dir.path()));
  EXPECT_TRUE(isRegularFile(dir.write("f", "x")));
}

TEST(WindowsFileTest, LimitCountsTheWholeFile) {
  TempDir dir;
  std::string path = dir.write("f.txt", std::string(70000, 'x'));
  // The limit is inclusive: 70000 bytes pass at 70000. A failed read turns into an empty string
  // here, so it shows up as size 0. One byte less is an error that names the full size, not a
  // shortened text.
  EXPECT_EQ(readFile(path, 70000).value_or("").size(), 70000u);
  auto over = readFile(path, 69999);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "read " + path + ": 70000 bytes, more than the limit of 69999");
}

TEST(WindowsFileTest, StandardHandlesAreTheProcesss) {
  // GetStdHandle gives null when the process has no such stream, and that case must come back as
  // kInvalidHandle; other values are passed on as they are.
  EXPECT_EQ(standardHandle(1), reinterpret_cast<NativeHandle>(GetStdHandle(STD_OUTPUT_HANDLE)) == 0
                                   ? kInvalidHandle
                                   : reinterpret_cast<NativeHandle>(GetStdHandle(STD_OUTPUT_HANDLE)));
  EXPECT_NE(standardHandle(0), standardHandle(2));
}

}  // namespace
}  // namespace vidlark::platform
