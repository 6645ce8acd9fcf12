// The built door's browser-audio server abused from 127.0.0.1 while a caller
// uses the door: unknown tokens by the hundred, a huge header, and more silent
// connections than the server keeps. The caller's prompt and picture must not
// notice, the link must serve sound while the silent connections are held,
// and nothing the server started may outlive its request. And the server is
// there only when it is needed: not for a terminal with sound of its own, not
// when the sysop turns it off.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>

#include "base/text.h"
#include "e2e/media_server.h"
#include "e2e/process_table.h"
#include "e2e/pty_session.h"
#include "e2e/scripted_syncterm.h"
#include "platform/file.h"
#include "platform/process.h"

namespace vidlark::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Connections to port that send nothing, held until destroyed.
class SilentConnections {
 public:
  SilentConnections(int port, int n) {
    for (int i = 0; i < n; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) fds_.push_back(fd);
      else if (fd >= 0) close(fd);
    }
  }
  ~SilentConnections() {
    for (int fd : fds_) close(fd);
  }
  std::size_t size() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
};

// The TCP ports process pid listens on (its sockets in LISTEN state, IPv4
// and IPv6).
std::set<int> listeningPorts(int pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(strf("/proc/%d/fd", pid), ec)) {
    std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<int> ports;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in(strf("/proc/%d/net/%s", pid, table));
    std::string header;
    std::getline(in, header);
    for (std::string l; std::getline(in, l);) {
      std::istringstream f(l);
      std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
      f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (state == "0A" && inodes.count(inode)) ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
    }
  }
  return ports;
}

// curl's status code for url (0 when no answer came within seconds), with
// the body kept in out when given.
int httpStatus(const std::string& url, std::vector<std::string> extra = {}, const std::string& out = "/dev/null",
               int seconds = 10) {
  std::vector<std::string> argv = {"curl", "-s", "-o", out, "-w", "%{http_code}", "--max-time", std::to_string(seconds)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  auto r = platform::runToEnd(argv);
  if (!r) return 0;
  return std::atoi(r->out.c_str());
}

TEST(AudioAbuseEndToEnd, PromptAndPictureStayResponsiveAndTheLinkServesMeanwhile) {
  MediaServer media(14);
  TempDir lib;
  std::string libPath = lib.write("streams.json", "[{\"title\": \"test clip\", \"url\": \"" + media.url() + "\"}]");
  PtySession door({"-L"}, {"VIDLARK_LIBRARY_PATH=" + libPath, "VIDLARK_AUDIO_PORT=0"});
  // A terminal without libsndfile: the sound goes to the browser link.
  answerProbes(door, "\033[=7;100;0n", false);
  std::smatch m;
  std::string log = door.log();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("advertise base http://localhost:([0-9]+)/a/"))) << log;
  const int port = std::stoi(m[1]);
  const std::string base = strf("http://127.0.0.1:%d", port);
  EXPECT_EQ(listeningPorts(door.pid()), std::set<int>{port});

  // A hundred unknown tokens over one connection, and a 100 kB header.
  std::vector<std::string> many = {"curl", "-s", "-w", "%{http_code}\\n", "--max-time", "30"};
  for (int i = 0; i < 100; ++i)
    many.insert(many.end(), {"-o", "/dev/null", base + strf("/a/%08x", 0x10000000u + static_cast<unsigned>(i))});
  auto codes = platform::runToEnd(many);
  ASSERT_TRUE(codes);
  const std::string answered(trimSpace(codes->out));
  std::vector<std::string> got;
  for (std::string_view c : split(answered, '\n')) got.emplace_back(c);
  EXPECT_EQ(got, std::vector<std::string>(100, "404"));
  EXPECT_NE(httpStatus(base + "/a/00000000", {"-H", "X-Big: " + std::string(100000, 'x')}), 200);

  std::string token;
  std::string mp3 = lib.file("sound.mp3");
  {
    // More silent connections than the server keeps: each newcomer takes the
    // place of the oldest.
    SilentConnections silent(port, 40);
    ASSERT_EQ(silent.size(), 40u);
    std::size_t from = door.output().size();
    auto typed = Clock::now();
    door.write("l\r");
    auto list = door.waitFor("test clip", 30s, from);
    ASSERT_TRUE(list);
    auto took = door.arrivalOf(*list) - typed;
    std::cout << "[ abuse   ] library list under 40 silent connections: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    EXPECT_LT(took, 5s);
    from = door.output().size();
    door.write("1");
    ASSERT_TRUE(door.waitFor(kSixelFrame, 120s, from)) << door.log();
    std::string shown = door.output(from);
    ASSERT_TRUE(std::regex_search(shown, m, std::regex("/a/([0-9a-f]{16})"))) << "no browser link shown";
    token = m[1].str();  // m points into shown
    // The silent ones still held, the caller's browser gets MP3 (the rest of
    // the clip's sound, up to the end of its picture).
    EXPECT_EQ(httpStatus(base + "/a/" + token, {}, mp3, 60), 200);
  }
  auto probe = platform::runToEnd({"ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of",
                                   "default=nw=1:nk=1", mp3});
  ASSERT_TRUE(probe);
  EXPECT_EQ(trimSpace(probe->out), "mp3");

  door.write("q");
  EXPECT_TRUE(door.waitFor(kPrompt, 60s));
  door.write("q\r");
  auto st = door.waitExit(60s);
  ASSERT_TRUE(st) << door.log();
  EXPECT_EQ(st->code, 0);
  EXPECT_TRUE(eventually([&] { return media.processesUsing() == 0; })) << "a yt-dlp outlives its request";
}

// A caller whose terminal plays the sound itself gets no server, and with
// VIDLARK_AUDIO_PORT=off no caller does: no listening socket, and the
// now-playing line of a playback without terminal sound carries no link.
TEST(AudioServerStartEndToEnd, NoListenerForTerminalSoundOrWhenTurnedOff) {
  MediaServer media(6);
  TempDir lib;
  std::string libPath = lib.write("streams.json", "[{\"title\": \"test clip\", \"url\": \"" + media.url() + "\"}]");
  const struct {
    const char* name;
    std::string port;
    std::string reports;  ///< the terminal's answer to the audio queries
    const char* logged;
    bool play;  ///< play the clip and look at its now-playing line
  } cases[] = {
      {"TerminalWithSound", "0", wavOnlyReports(), "browser audio fallback: not started (the terminal plays wav itself)",
       false},
      {"TurnedOff", "off", "\033[=7;100;0n", "browser audio fallback: off (VIDLARK_AUDIO_PORT=off)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession door({"-L"}, {"VIDLARK_LIBRARY_PATH=" + libPath, "VIDLARK_AUDIO_PORT=" + c.port});
    answerProbes(door, c.reports, false);
    EXPECT_TRUE(door.waitForLog(c.logged)) << door.log();
    EXPECT_EQ(door.log().find("advertise base"), std::string::npos) << door.log();
    EXPECT_EQ(listeningPorts(door.pid()), std::set<int>{});
    if (c.play) {
      std::size_t from = door.output().size();
      door.write("l\r");
      ASSERT_TRUE(door.waitFor("test clip", 30s, from));
      from = door.output().size();
      door.write("1");
      ASSERT_TRUE(door.waitFor(kSixelFrame, 120s, from)) << door.log();
      EXPECT_EQ(door.output(from).find("/a/"), std::string::npos) << "a browser link with no server";
      EXPECT_EQ(listeningPorts(door.pid()), std::set<int>{});
      from = door.output().size();
      door.write("q");
      EXPECT_TRUE(door.waitFor(kPrompt, 60s, from));
    }
    door.write("q\r");
    auto st = door.waitExit(60s);
    ASSERT_TRUE(st) << door.log();
    EXPECT_EQ(st->code, 0);
  }
}

}  // namespace
}  // namespace vidlark::testing
