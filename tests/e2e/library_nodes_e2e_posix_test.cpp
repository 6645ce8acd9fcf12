// Eight doors on one library, as eight nodes of a BBS, each on its own pty
// with its own temporary directory: adds, renames and deletes made at the
// same moment, and dialogues opened before other nodes changed the file.
// Whatever a door shows as saved must be in the file afterwards; what it
// could not save it must say so. A stand-in yt-dlp answers each title lookup
// with the URL it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "library/library_file.h"
#include "platform/file.h"
#include "platform/handle.h"
#include "platform/process.h"
#include "pty_session.h"
#include "test_util.h"

namespace vidlark {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using library::StreamEntry;
using Entries = std::vector<StreamEntry>;

constexpr int kNodes = 8;
constexpr int kRounds = 3;
constexpr auto kWait = 120s;
const std::string kPrompt = "SEARCH / URL";
const std::string kSaved = "\33[92msaved: ";
const std::string kNotSaved = "\33[91mnot saved: ";
const std::string kSaveError = "\33[91merror saving: ";
const std::string kNotice = "press ENTER to continue";

class LibraryNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.file(".local/bin"));
    std::string script = home_.file(".local/bin/yt-dlp");
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for a; do last=$a; done\n"
                          << "case \" $* \" in\n"
                          << "  *' --version '*) echo 2099.01.01 ;;\n"
                          << "  *' --skip-download '*) echo \"$last\" ;;\n"
                          << "  *) exit 1 ;;\n"
                          << "esac\n";
    fs::permissions(script, fs::perms::owner_all);
    lib_ = home_.file("streams.json");
    std::string drop = home_.write("door32.sys", "0\n0\n38400\nBBS\n1\nNode\nSysop\n90\n60\n1\n2\n");
    for (int i = 0; i < kNodes; ++i) {
      doors_.push_back(std::make_unique<testing::PtySession>(
          std::vector<std::string>{},
          std::vector<std::string>{"HOME=" + home_.path(), "DOOR32=" + drop, "VIDLARK_SKIP_PROBE=1",
                                   "VIDLARK_AUDIO_PORT=0", "VIDLARK_LIBRARY_PATH=" + lib_}));
    }
    for (auto& d : doors_) ASSERT_TRUE(d->waitFor(kPrompt, kWait)) << d->log();
  }

  void TearDown() override {
    for (auto& d : doors_) {
      d->write("q\r");
      EXPECT_TRUE(d->waitExit(kWait)) << d->log();
    }
    if (HasFailure())
      for (auto& d : doors_) ADD_FAILURE() << "door log:\n" << d->log();
  }

  testing::PtySession& door(int i) { return *doors_[static_cast<std::size_t>(i)]; }

  void writeLibrary(const Entries& entries) {
    std::ofstream(lib_ + ".new", std::ios::binary) << library::encodeLibrary(entries);
    fs::rename(lib_ + ".new", lib_);
  }
  Entries library() const {
    auto text = platform::readFile(lib_);
    if (!text) return {};
    auto parsed = library::parseLibrary(*text);
    EXPECT_TRUE(parsed) << *text;
    return parsed.value_or(Entries{});
  }
  static bool has(const Entries& entries, const StreamEntry& e) {
    return std::find(entries.begin(), entries.end(), e) != entries.end();
  }

  // Types keys on door i and waits for needle after them.
  void step(int i, const std::string& keys, const std::string& needle) {
    std::size_t from = door(i).output().size();
    door(i).write(keys);
    ASSERT_TRUE(door(i).waitFor(needle, kWait, from)) << "door " << i << " waits for " << quote(needle) << " after "
                                                      << quote(keys) << ":\n" << quote(door(i).output(from));
  }

  // Opens the edit dialogue on entry pick (0-9) of door i's list, up to the choice prompt.
  void openEdit(int i, int pick) {
    step(i, "e\r", "select a saved stream");
    step(i, std::to_string((pick + 1) % 10), "[D]elete [R]ename [U]RL, else=cancel");
  }

  // The outcome each door shows after its last keys, in the order of nodes:
  // the first of done[k], "not saved" and "error saving" (or a notice) to
  // show after from[k]. Each door is back at its prompt afterwards.
  struct Outcome {
    std::string shown;  ///< done, kNotSaved, kSaveError or kNotice; "" when nothing came
    std::string text;   ///< the status or notice text from there on
  };
  std::vector<Outcome> outcomes(const std::vector<int>& nodes, const std::vector<std::size_t>& from,
                                const std::vector<std::string>& done) {
    std::vector<Outcome> out;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      testing::PtySession& d = door(nodes[k]);
      Outcome o;
      for (auto until = std::chrono::steady_clock::now() + kWait; o.shown.empty();) {
        std::string seen = d.output(from[k]);
        std::size_t best = std::string::npos;
        for (const std::string& n : {done[k], kNotSaved, kSaveError, kNotice}) {
          auto at = seen.find(n);
          if (at != std::string::npos && at < best) {
            best = at;
            o.shown = n;
            o.text = seen.substr(at, 80);
          }
        }
        if (!o.shown.empty() || std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(5ms);
      }
      std::size_t at = d.output().size();
      if (o.shown == kNotice) d.write("\r");
      EXPECT_TRUE(d.waitFor(kPrompt, kWait, o.shown == kNotice ? at : from[k])) << "door " << nodes[k];
      out.push_back(o);
    }
    return out;
  }

  // Writes each door's keys one right after another, so that their saves
  // meet; the output offsets are taken first.
  std::vector<std::size_t> together(const std::vector<int>& nodes, const std::vector<std::string>& keys) {
    std::vector<std::size_t> from;
    for (int i : nodes) from.push_back(door(i).output().size());
    for (std::size_t k = 0; k < nodes.size(); ++k) door(nodes[k]).write(keys[k]);
    return from;
  }

  std::vector<int> allNodes() const {
    std::vector<int> v;
    for (int i = 0; i < kNodes; ++i) v.push_back(i);
    return v;
  }

  testing::TempDir home_;
  std::string lib_;
  std::vector<std::unique_ptr<testing::PtySession>> doors_;
};

TEST_F(LibraryNodes, ConcurrentAddsAreAllKept) {
  constexpr int kAdds = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(strf("round %d", round));
    writeLibrary({{"kept", "https://example.org/kept"}});
    Entries shownSaved;
    for (int k = 0; k < kAdds; ++k) {
      for (int i = 0; i < kNodes; ++i) step(i, "a\r", "ADD: paste URL or video ID");
      std::vector<std::string> keys;
      Entries adds;
      for (int i = 0; i < kNodes; ++i) {
        std::string url = strf("https://example.org/r%d/n%d/a%d", round, i, k);
        keys.push_back(url + "\r");
        adds.push_back({url, url});
      }
      auto from = together(allNodes(), keys);
      auto got = outcomes(allNodes(), from, std::vector<std::string>(kNodes, kSaved));
      for (int i = 0; i < kNodes; ++i) {
        EXPECT_EQ(got[static_cast<std::size_t>(i)].shown, kSaved) << quote(got[static_cast<std::size_t>(i)].text);
        if (got[static_cast<std::size_t>(i)].shown == kSaved) shownSaved.push_back(adds[static_cast<std::size_t>(i)]);
      }
    }
    const Entries now = library();
    EXPECT_TRUE(has(now, {"kept", "https://example.org/kept"}));
    for (const StreamEntry& e : shownSaved) EXPECT_TRUE(has(now, e)) << e.URL;
    EXPECT_EQ(now.size(), 1 + shownSaved.size());
  }
}

TEST_F(LibraryNodes, ConcurrentRenamesAndDeletesAreAllKept) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(strf("round %d", round));
    // Renames: each node a different entry, Enter on all at once.
    Entries start;
    for (int i = 0; i < kNodes + 2; ++i) start.push_back({strf("entry %d", i), strf("https://example.org/e%d", i)});
    writeLibrary(start);
    std::vector<std::string> enter(kNodes, "\r");
    for (int i = 0; i < kNodes; ++i) {
      openEdit(i, i);
      step(i, "r\r", "NEW TITLE");
      door(i).write(strf("renamed %d by node %d", round, i));
    }
    auto got = outcomes(allNodes(), together(allNodes(), enter), std::vector<std::string>(kNodes, "\33[92mrenamed"));
    Entries now = library();
    EXPECT_EQ(now.size(), start.size());
    for (int i = 0; i < kNodes; ++i) {
      const auto& o = got[static_cast<std::size_t>(i)];
      EXPECT_EQ(o.shown, "\33[92mrenamed") << "node " << i << ": " << quote(o.text);
      if (o.shown == "\33[92mrenamed") {
        EXPECT_TRUE(has(now, {strf("renamed %d by node %d", round, i), start[static_cast<std::size_t>(i)].URL}))
            << "node " << i;
      }
    }

    // Deletes: each node a different entry of the renamed list.
    const Entries before = now;
    for (int i = 0; i < kNodes; ++i) {
      openEdit(i, i);
      door(i).write("d");
    }
    got = outcomes(allNodes(), together(allNodes(), enter), std::vector<std::string>(kNodes, "\33[92mdeleted"));
    now = library();
    std::size_t deleted = 0;
    for (int i = 0; i < kNodes; ++i) {
      const auto& o = got[static_cast<std::size_t>(i)];
      EXPECT_EQ(o.shown, "\33[92mdeleted") << "node " << i << ": " << quote(o.text);
      if (o.shown != "\33[92mdeleted") continue;
      ++deleted;
      EXPECT_FALSE(has(now, before[static_cast<std::size_t>(i)])) << "node " << i;
    }
    EXPECT_EQ(now.size(), before.size() - deleted);
    for (std::size_t k = kNodes; k < before.size(); ++k) EXPECT_TRUE(has(now, before[k]));
  }
}

// Dialogues opened on the library as it was: while three of them wait at
// their last prompt, four nodes add and one deletes the entry one of the
// three is about to rename. The waiting rename and delete land on their
// entries and keep the adds; the rename of the deleted entry is refused.
TEST_F(LibraryNodes, StaleDialoguesKeepOtherNodesChanges) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(strf("round %d", round));
    Entries start;
    for (int i = 0; i < 4; ++i) start.push_back({strf("stale %d", i), strf("https://example.org/s%d", i)});
    writeLibrary(start);

    openEdit(0, 1);
    step(0, "r\r", "NEW TITLE");
    door(0).write(strf("renamed late %d", round));
    openEdit(1, 2);
    door(1).write("d");
    openEdit(6, 3);
    step(6, "r\r", "NEW TITLE");
    door(6).write("never saved");

    // Meanwhile: node 7 deletes entry 3 while nodes 2 to 5 add.
    openEdit(7, 3);
    for (int i = 2; i <= 5; ++i) step(i, "a\r", "ADD: paste URL or video ID");
    std::vector<int> busy = {2, 3, 4, 5, 7};
    std::vector<std::string> keys;
    for (int i = 2; i <= 5; ++i) keys.push_back(strf("https://example.org/r%d/add%d\r", round, i));
    keys.push_back("d\r");
    const std::vector<std::string> done = {kSaved, kSaved, kSaved, kSaved, "\33[92mdeleted"};
    auto got = outcomes(busy, together(busy, keys), done);
    for (std::size_t k = 0; k < busy.size(); ++k)
      EXPECT_EQ(got[k].shown, done[k]) << "node " << busy[k] << ": " << quote(got[k].text);

    std::vector<int> stale = {0, 1, 6};
    got = outcomes(stale, together(stale, {"\r", "\r", "\r"}), {"\33[92mrenamed", "\33[92mdeleted", kNotSaved});
    EXPECT_EQ(got[0].shown, "\33[92mrenamed") << quote(got[0].text);
    EXPECT_EQ(got[1].shown, "\33[92mdeleted") << quote(got[1].text);
    EXPECT_EQ(got[2].shown, kNotSaved) << quote(got[2].text);
    EXPECT_TRUE(contains(got[2].text, "another caller changed or removed this entry")) << quote(got[2].text);

    Entries want = {start[0], {strf("renamed late %d", round), start[1].URL}};
    for (int i = 2; i <= 5; ++i) {
      std::string url = strf("https://example.org/r%d/add%d", round, i);
      want.push_back({url, url});
    }
    Entries now = library();
    EXPECT_EQ(now.size(), want.size());
    for (const StreamEntry& e : want) EXPECT_TRUE(has(now, e)) << e.Title;
    EXPECT_EQ(now.front(), start[0]);
    EXPECT_EQ(now[1], want[1]);
  }
}

// A process that holds the library's lock and never lets go keeps an add
// out for the bounded wait only: the caller is told the library is busy and
// nothing is saved. Once that process is killed the system has let go of its
// lock, and the next add is saved.
TEST_F(LibraryNodes, AStuckHolderGivesABusyNoticeAndAKilledOneNone) {
  writeLibrary({{"kept", "https://example.org/kept"}});
  platform::SpawnOptions o;
  o.argv = {VIDLARK_LOCK_HOLDER_BIN, lib_ + ".lock", "0"};
  o.stdinMode = platform::StdinMode::pipe;
  auto holder = platform::Process::start(o);
  ASSERT_TRUE(holder) << holder.error().message;
  platform::Handle holderIn = (*holder)->takeStdin();
  platform::HandleReader holderOut((*holder)->takeStdout());
  std::string said;
  for (std::uint8_t b[1]; said.find('\n') == std::string::npos && holderOut.read(b);) said += static_cast<char>(*b);
  ASSERT_EQ(said, "locked\n");

  step(0, "a\r", "ADD: paste URL or video ID");
  auto from = together({0}, {"https://example.org/held\r"});
  auto got = outcomes({0}, from, {kSaved});
  EXPECT_EQ(got[0].shown, kNotice) << quote(got[0].text);
  EXPECT_TRUE(contains(door(0).output(from[0]), "the library is busy - nothing was changed"))
      << quote(door(0).output(from[0]));
  EXPECT_TRUE(door(0).waitForLog("library: add of \"https://example.org/held\" not saved - lock " + lib_ + ".lock: held"));
  EXPECT_EQ(library(), (Entries{{"kept", "https://example.org/kept"}}));

  (*holder)->kill();
  (*holder)->wait();
  step(0, "a\r", "ADD: paste URL or video ID");
  got = outcomes({0}, together({0}, {"https://example.org/after\r"}), {kSaved});
  EXPECT_EQ(got[0].shown, kSaved) << quote(got[0].text);
  EXPECT_EQ(library(), (Entries{{"kept", "https://example.org/kept"}, {"https://example.org/after", "https://example.org/after"}}));
}

}  // namespace
}  // namespace vidlark
