// A dropfile whose handle carries an erase-screen, a window-title sequence
// and far too many letters, read by the built door on a pty: the caller's
// terminal gets them as plain text on the caller line, which ends before
// the key hint.
#include <gtest/gtest.h>

#include "base/text.h"
#include "e2e/pty_session.h"
#include "screen/screen_model.h"
#include "test_util.h"

namespace vidlark {
namespace {

using namespace std::chrono_literals;

TEST(DropfileTextEndToEnd, AHostileHandleReachesTheCallerAsText) {
  testing::TempDir dir;
  const std::string handle = "\033[2J\033]0;owned\007Mallory" + std::string(60, 'x');
  std::string drop = dir.write("door32.sys", "0\n0\n38400\nBBS\n1\n\033]0;real\007Real\n" + handle + "\n10\n60\n1\n2\n");
  testing::PtySession door({}, {"DOOR32=" + drop, "VIDLARK_SKIP_PROBE=1"});
  auto prompt = door.waitFor("SEARCH / URL", 60s);
  ASSERT_TRUE(prompt) << door.log();
  door.write("q\r");
  ASSERT_TRUE(door.waitExit(60s));
  ASSERT_TRUE(door.waitOutputClosed(30s));
  const std::string out = door.output();
  EXPECT_EQ(out.find("\033]"), std::string::npos) << "no title sequence reaches the terminal";
  EXPECT_EQ(out.find('\007'), std::string::npos);
  // The door's own erase-screen starts the TV once; the handle's is text.
  const auto tv = out.find("\033[2J");
  ASSERT_NE(tv, std::string::npos);
  EXPECT_EQ(out.find("\033[2J", tv + 1), std::string::npos) << quote(out);

  testing::ScreenModel screen(80, 25, false);
  screen.feed(std::string_view(out).substr(0, *prompt));
  const std::string row = screen.text(24);
  EXPECT_TRUE(row.starts_with(" SIGNED ON: [2J]0;ownedMallory")) << row;
  EXPECT_EQ(row.substr(66, 13), " [L]ib [Q]uit") << "the caller line ends a blank before the hint: " << row;
  EXPECT_NE(row.find("x\257   NODE 2   TIME LEFT: 60m [L]ib"), std::string::npos) << "the handle is cut: " << row;
  // The log names the handle as the BBS wrote it, escaped.
  EXPECT_NE(door.log().find("DOOR32.SYS: handle=\"\\x1b[2J\\x1b]0;owned\\aMallory"), std::string::npos) << door.log();
}

}  // namespace
}  // namespace vidlark
