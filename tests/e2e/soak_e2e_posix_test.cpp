// One door process through many playbacks (stopped early and played to the
// end, with SyncTERM audio) and many searches: what it holds (descriptors,
// threads, children, work files) comes back to what it was after the first
// playback, and resident memory stops growing. VIDLARK_SOAK_PLAYS and VIDLARK_SOAK_SEARCHES set
// the counts; the defaults keep a CI run short.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "base/text.h"
#include "e2e/media_server.h"
#include "e2e/process_table.h"
#include "e2e/pty_session.h"
#include "e2e/scripted_syncterm.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace vidlark::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

int countFromEnv(const char* name, int def) {
  auto v = platform::getEnv(name);
  if (!v || v->empty()) return def;
  auto n = parseInt(*v);
  return n && *n > 0 ? static_cast<int>(*n) : def;
}

struct Usage {
  int fds, threads;
  long rssKB;
};

Usage usageOf(int pid) { return {openDescriptors(pid), threadCount(pid), residentKB(pid)}; }

class SoakEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Searches need the internet with the real yt-dlp: a wrapper in the
    // door's HOME answers them from a fixture and hands every other call
    // (title lookups, downloads of the local clip) to the real one.
    fs::create_directories(home_.file(".local/bin"));
    home_.write("search.txt", "aaaaaaaaaaa\tFirst hit\t61\tSomeone\nbbbbbbbbbbb\tSecond hit\t212.7\tElse\n");
    auto real = platform::runToEnd({"sh", "-c", "command -v yt-dlp"});
    ASSERT_TRUE(real && real->status.success());
    std::string realPath = std::string(trimSpace(real->out));
    std::string script = home_.file(".local/bin/yt-dlp");
    std::ofstream(script) << "#!/bin/sh\n"
                          << "case \" $* \" in\n"
                          << "  *' --flat-playlist '*) echo search >> '" << home_.file("searches") << "'; exec cat '"
                          << home_.file("search.txt") << "' ;;\n"
                          << "esac\n"
                          << "exec '" << realPath << "' \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(home_.file("streams.json")) << "[{\"title\": \"test clip\", \"url\": \"" << media_.url() << "\"}]";
  }

  std::unique_ptr<PtySession> start() {
    auto door = std::make_unique<PtySession>(
        std::vector<std::string>{"-L"},
        std::vector<std::string>{"HOME=" + home_.path(), "VIDLARK_LIBRARY_PATH=" + home_.file("streams.json")});
    answerProbes(*door, wavOnlyReports(), false);
    return door;
  }

  // Plays the clip from the library: to its end, or stopped with "q" after
  // two frames. Back at the prompt afterwards.
  void play(PtySession& door, bool toTheEnd) {
    door.write("l\r");
    ASSERT_TRUE(door.waitFor("test clip", 30s));
    std::size_t from = door.output().size();
    door.write("1");
    auto first = door.waitFor(kSixelFrame, 120s, from);
    ASSERT_TRUE(first) << door.log();
    if (toTheEnd) {
      // The end leaves the queued sound to play out: no Flush.
      ASSERT_TRUE(door.waitForLog("audio: the queued sound plays out", 120s)) << door.log();
    } else {
      ASSERT_TRUE(door.waitFor(kSixelFrame, 60s, *first + 1)) << door.log();
      door.write("q");
    }
    auto idle = door.waitFor("NO SIGNAL", 60s, from);
    ASSERT_TRUE(idle) << door.log();
    ASSERT_TRUE(door.waitFor(kPrompt, 30s, *idle));
    EXPECT_EQ(door.output(from).find("ERROR"), std::string::npos) << door.log();
  }

  void search(PtySession& door, int i) {
    std::size_t from = door.output().size();
    door.write(strf("cats %d\r", i));
    ASSERT_TRUE(door.waitFor("Second hit", 60s, from)) << door.log();
    std::size_t list = door.output().size();
    door.write("q");
    ASSERT_TRUE(door.waitFor(kPrompt, 30s, list));
  }

  MediaServer media_{3};
  TempDir home_;
};

TEST_F(SoakEndToEnd, ManyPlaysAndSearchesGiveBackWhatTheyTake) {
  const int plays = countFromEnv("VIDLARK_SOAK_PLAYS", 6);
  const int searches = countFromEnv("VIDLARK_SOAK_SEARCHES", 20);
  auto door = start();
  const int pid = door->pid();

  ASSERT_NO_FATAL_FAILURE(play(*door, true));
  ASSERT_TRUE(eventually([&] { return childrenOf(pid).empty(); })) << "the first playback's tools are gone";
  const Usage first = usageOf(pid);

  // Searches spread between the plays; odd plays are stopped early.
  int searched = 0;
  // VmRSS as RssAnon + RssFile after the first play and every tenth.
  auto parts = [&] { return strf(" %ld+%ld", residentKB(pid, "RssAnon"), residentKB(pid, "RssFile")); };
  std::string trace = parts();
  long halfwayAnonKB = residentKB(pid, "RssAnon");
  for (int p = 1; p < plays; ++p) {
    ASSERT_NO_FATAL_FAILURE(play(*door, p % 2 == 0));
    if ((p + 1) % 10 == 0) trace += parts();
    if (p + 1 == (plays + 1) / 2) halfwayAnonKB = residentKB(pid, "RssAnon");
    for (int target = searches * p / (plays - 1); searched < target; ++searched)
      ASSERT_NO_FATAL_FAILURE(search(*door, searched));
  }
  for (; searched < searches; ++searched) ASSERT_NO_FATAL_FAILURE(search(*door, searched));
  EXPECT_EQ(platform::readFile(home_.file("searches")).value_or("").size(), std::size_t(searches) * 7);

  // Tools and the threads that reap them finish a little after the prompt
  // is back.
  EXPECT_TRUE(eventually([&] { return childrenOf(pid).empty(); }, 10s)) << "a child of the door remains";
  eventually([&] { return usageOf(pid).fds == first.fds && usageOf(pid).threads == first.threads; }, 10s);
  const Usage last = usageOf(pid);
  std::cout << strf("soak: %d plays, %d searches; descriptors %d -> %d, threads %d -> %d, VmRSS %ld kB -> %ld kB\n",
                    plays, searches, first.fds, last.fds, first.threads, last.threads, first.rssKB, last.rssKB)
            << "soak: RssAnon+RssFile kB after play 1 and every tenth:" << trace << "\n";
  std::cout << strf("soak: RssAnon halfway %ld kB, at the end %ld kB\n", halfwayAnonKB, residentKB(pid, "RssAnon"));
  EXPECT_EQ(last.fds, first.fds);
  EXPECT_EQ(last.threads, first.threads);
#ifndef __SANITIZE_ADDRESS__
  // (Under AddressSanitizer freed memory waits in quarantine: there the
  // resident size says nothing about leaks, and the leak checker speaks.)
  // glibc's per-thread arenas and cached thread stacks make the anonymous
  // part swing by about 2 MB from one sample to the next, without a trend
  // (five runs of 50 plays ended 1.1 to 2.5 MB above the first playback, one
  // of them lower than at its 40th). The bound lets that through and catches
  // a leak of 80 kB a playback over 50; unreachable blocks of any size are
  // the leak checker's, in the sanitizer build of this same test.
  EXPECT_LE(last.rssKB, first.rssKB + 4096);
#endif
  EXPECT_EQ(workEntries(door->tmp().path()), std::vector<std::string>{});

  std::vector<std::string> files;
  for (auto& e : fs::recursive_directory_iterator(door->tmp().path())) {
    std::string name = e.path().filename().string();
    if (name.find("frame") != std::string::npos || name.find("chunk") != std::string::npos ||
        name.find(".part") != std::string::npos)
      files.push_back(e.path().string());
  }
  EXPECT_EQ(files, std::vector<std::string>{}) << "frame or segment files remain";

  door->write("q\r");
  auto st = door->waitExit(60s);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
  EXPECT_TRUE(eventually([&] { return media_.processesUsing() == 0; }));
}

}  // namespace
}  // namespace vidlark::testing
