// The built door against a terminal on a pty: the capability probes, the
// unsupported-terminal end and the idle TV, as a caller's terminal sees them.
#include <gtest/gtest.h>

#include "base/text.h"
#include "e2e/pty_session.h"
#include "e2e/terminal_bytes.h"
#include "screen/cabinet.h"

namespace vidlark::testing {
namespace {

using namespace std::chrono_literals;

// Answers the sixel probe with reply, lets the JPEG XL probe time out, and
// checks that the idle TV comes up; then quits at the prompt.
void expectTVAfter(std::string_view reply) {
  PtySession door({"-L"});
  ASSERT_EQ(door.waitFor(kSixelQuery, 30s), 0u) << "the sixel query is the first thing the terminal sees";
  door.write(reply);
  auto jxl = door.waitFor(kJXLQuery, 30s);
  ASSERT_TRUE(jxl) << quote(door.output());
  auto tv = door.waitFor(kTVStart, 30s, *jxl);
  ASSERT_TRUE(tv) << quote(door.output());
  EXPECT_EQ(*tv, *jxl + kJXLQuery.size()) << "nothing between the probes and the TV";
  std::string cabinet(screen::cabinetPicture());
  auto cue = door.waitFor(kStartupCue, 30s, *tv);
  auto mouse = door.waitFor(kMouseOn, 30s, *tv);
  ASSERT_TRUE(cue && mouse);
  EXPECT_LT(*cue, *mouse);
  std::string screen = door.output().substr(*tv, *cue - *tv);
  EXPECT_NE(screen.find(cabinet), std::string::npos);
  EXPECT_NE(screen.find("\033[12;29H\33[1m\33[97m  NO SIGNAL  \33[0m"), std::string::npos);
  EXPECT_NE(screen.find("SIGNED ON: \033[93mGUEST"), std::string::npos);
  EXPECT_TRUE(screen.ends_with("SEARCH / URL\033[96m ]\033[90m \257 \033[97m")) << "the prompt frame comes last";

  // Typed after the last probe gave up: it reaches the prompt.
  door.write("q\r");
  auto st = door.waitExit(60s);
  ASSERT_TRUE(st) << quote(door.output());
  EXPECT_EQ(st->code, 0);
  ASSERT_TRUE(door.waitOutputClosed(30s));
  std::string out = door.output();
  EXPECT_TRUE(out.ends_with(std::string(kMouseOff) + std::string(kRestore))) << quote(out.substr(*mouse));
  std::string log = door.log();
  EXPECT_NE(log.find("sixel probe: raw response " + quote(reply)), std::string::npos) << log;
  EXPECT_NE(log.find("sixel capability confirmed"), std::string::npos) << log;
  EXPECT_NE(log.find("jxl probe: raw response \"\""), std::string::npos) << log;
  EXPECT_NE(log.find("video renderer: sixel"), std::string::npos) << log;
}

TEST(TerminalEndToEnd, SixelTerminalGetsTheTV) { expectTVAfter("\033[?63;1;2;4;6;9;15;16;22;28c"); }

TEST(TerminalEndToEnd, CTermGetsTheTV) { expectTVAfter("\033[=67;84;101;114;109;1;316c"); }

TEST(TerminalEndToEnd, TerminalWithoutSixelGetsTheNoticeAndExitsZero) {
  PtySession door({"-L"});
  ASSERT_EQ(door.waitFor(kSixelQuery, 30s), 0u);
  door.write("\033[?62;22c");  // no 4, and no CTerm reply: the probe waits its 2 seconds
  auto box = door.waitFor("press ENTER to disconnect\033[0m", 30s);
  ASSERT_TRUE(box) << quote(door.output());
  door.write("\r");
  auto st = door.waitExit(60s);
  ASSERT_TRUE(st) << quote(door.output());
  EXPECT_EQ(st->code, 0);
  ASSERT_TRUE(door.waitOutputClosed(30s));
  std::string out = door.output();
  EXPECT_TRUE(out.starts_with(std::string(kSixelQuery) + "\033[2J\033[H\033[?25l\033[6;10H\033[91m\311")) << quote(out);
  EXPECT_NE(out.find("\033[8;12HYour terminal does not support Sixel graphics."), std::string::npos);
  EXPECT_TRUE(out.ends_with("\033[0m\033[?25h\r\n" + std::string(kRestore))) << quote(out);
  for (std::string_view never : {kJXLQuery, kTVStart, kStartupCue, kMouseOn, kMouseOff})
    EXPECT_EQ(out.find(never), std::string::npos) << quote(never);
  EXPECT_NE(door.log().find("sixel NOT detected (raw=\"\\x1b[?62;22c\"), showing exit screen"), std::string::npos)
      << door.log();
}

TEST(TerminalEndToEnd, SkipProbeSendsNothingBeforeTheTV) {
  PtySession door({"-L"}, {"VIDLARK_SKIP_PROBE=1"});
  ASSERT_TRUE(door.waitFor(kMouseOn, 30s)) << quote(door.output());
  EXPECT_TRUE(door.output().starts_with(kTVStart));
  door.write("quit\r");
  auto st = door.waitExit(60s);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
  std::string log = door.log();
  EXPECT_EQ(log.find("sixel probe"), std::string::npos);
  EXPECT_NE(log.find("video renderer: sixel"), std::string::npos);
}

}  // namespace
}  // namespace vidlark::testing
