// Links a caller pastes at the prompt of the real door on a pty, pointing at
// a listening socket on 127.0.0.1 in every way an address can be written:
// refused with the notice before any tool runs, so the listener never sees
// a connection. With the sysop's setting the real yt-dlp does connect, which
// shows the listener would have seen one.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/text.h"
#include "e2e/pty_session.h"
#include "platform/handle.h"
#include "source/link.h"

namespace vidlark {
namespace {

using namespace std::chrono_literals;

// A socket listening on 127.0.0.1 that nobody accepts from: a connection
// attempt stays in its queue, even after the client has gone.
class Listener {
 public:
  Listener() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    fd_ = platform::Handle(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("listen failed");
    port_ = ntohs(a.sin_port);
  }
  int port() const { return port_; }
  /// Whether a connection is waiting, after up to wait.
  bool connected(std::chrono::milliseconds wait = 0ms) const {
    pollfd p{static_cast<int>(fd_.get()), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
  }
  /// Takes a waiting connection (call only when connected()) and closes it
  /// at once, so the tool fails fast.
  void refuseOne() const {
    int c = ::accept4(static_cast<int>(fd_.get()), nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) ::close(c);
  }

 private:
  platform::Handle fd_;
  int port_ = 0;
};

struct LinkRow {
  const char* name;
  const char* form;  // %d: the listener's port
};

class PrivateLinkEndToEnd : public ::testing::TestWithParam<LinkRow> {};

TEST_P(PrivateLinkEndToEnd, RefusedBeforeAnyToolRuns) {
  Listener server;
  const std::string link = strf(GetParam().form, server.port());
  testing::PtySession door({"-L"}, {"VIDLARK_SKIP_PROBE=1", "VIDLARK_ALLOW_PRIVATE_LINKS=0"});
  ASSERT_TRUE(door.waitFor("SEARCH / URL", 60s)) << door.log();
  std::size_t from = door.output().size();
  door.write(link + "\r");
  auto notice = door.waitFor("only links to public internet", 60s, from);
  ASSERT_TRUE(notice) << door.log() << quote(door.output(from));
  EXPECT_TRUE(door.waitFor("press ENTER to continue", 60s, *notice));
  ASSERT_TRUE(door.waitForLog("link: refused " + quote(link) + ": "));
  from = door.output().size();
  door.write("\r");
  ASSERT_TRUE(door.waitFor("SEARCH / URL", 60s, from));
  door.write("q\r");
  auto st = door.waitExit(60s);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
  EXPECT_FALSE(server.connected()) << "the listener saw a connection";
  std::string log = door.log();
  EXPECT_EQ(log.find("probing:"), std::string::npos) << log;
  EXPECT_EQ(log.find("yt-dlp start"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PrivateLinkEndToEnd,
    ::testing::Values(LinkRow{"Dotted", "http://127.0.0.1:%d/manifest.mpd"}, LinkRow{"Short", "http://127.1:%d/"},
                      LinkRow{"Hex", "http://0x7f000001:%d/"}, LinkRow{"Decimal", "http://2130706433:%d/"},
                      LinkRow{"Octal", "https://0177.0.0.1:%d/"}, LinkRow{"Mapped", "http://[::ffff:127.0.0.1]:%d/"},
                      LinkRow{"Localhost", "http://localhost:%d/x"}, LinkRow{"UserInfo", "http://a@127.0.0.1:%d/"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same link with the sysop's setting: the real yt-dlp is started and
// reaches the listener.
TEST(PrivateLinkSettingEndToEnd, AllowedLinkReachesTheServer) {
  Listener server;
  const std::string link = strf("http://127.0.0.1:%d/manifest.mpd", server.port());
  testing::PtySession door({"-L"}, {"VIDLARK_SKIP_PROBE=1", "VIDLARK_ALLOW_PRIVATE_LINKS=1"});
  ASSERT_TRUE(door.waitFor("SEARCH / URL", 60s)) << door.log();
  door.write(link + "\r");
  ASSERT_TRUE(server.connected(60s)) << door.log();
  EXPECT_EQ(door.log().find("link: refused"), std::string::npos) << door.log();
  // Every connection the tool makes is closed at once, so it gives up and
  // the door shows its error; then the caller leaves.
  std::size_t from = door.output().size();
  const auto until = std::chrono::steady_clock::now() + 120s;
  while (!door.waitFor("press ENTER to continue", 200ms, from)) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << door.log();
    if (server.connected()) server.refuseOne();
  }
  door.write("\r");
  ASSERT_TRUE(door.waitFor("SEARCH / URL", 60s, from));
  door.write("q\r");
  auto st = door.waitExit(60s);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
}

}  // namespace
}  // namespace vidlark
