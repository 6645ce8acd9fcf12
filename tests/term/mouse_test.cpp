/*
 * Checks the parser for SGR mouse reports, the mapping from a report to a channel button, and the
 * sequences that switch reporting on and off. In the table a body that parses goes straight on to
 * channelButtonAt(), so both are checked on the same input.
 */
#include "term/mouse.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace vidlark::term {
namespace {

struct SGRCase {
  const char* body;
  bool ok;
  MouseReport want;
  int channel;  // channelButtonAt of the report
};

TEST(ParseSGRMouseTest, Table) {
  // A body starts after ESC [ and ends in M for a press or m for a release. Only presses of button
  // 0 in columns 64 to 71 give a channel: 1 in rows 7 and 8, 2 in rows 9 and 10. Leading zeros are
  // accepted, while a number beyond 64 bits refuses the report.
  const SGRCase cases[] = {
      {"<0;69;8M", true, {0, 69, 8, true}, 1},
      {"<0;64;7M", true, {0, 64, 7, true}, 1},
      {"<0;71;8M", true, {0, 71, 8, true}, 1},
      {"<0;64;10M", true, {0, 64, 10, true}, 2},
      {"<0;69;9M", true, {0, 69, 9, true}, 2},
      {"<0;72;8M", true, {0, 72, 8, true}, 0},
      {"<0;63;8M", true, {0, 63, 8, true}, 0},
      {"<0;69;6M", true, {0, 69, 6, true}, 0},
      {"<0;69;11M", true, {0, 69, 11, true}, 0},
      {"<0;69;8m", true, {0, 69, 8, false}, 0},
      {"<2;69;8M", true, {2, 69, 8, true}, 0},
      {"<32;69;8M", true, {32, 69, 8, true}, 0},
      {"<007;0010;0008M", true, {7, 10, 8, true}, 0},
      {"<0;69;8", false, {}, 0},
      {"0;69;8M", false, {}, 0},
      {"<0;69;8Mx", false, {}, 0},
      {"<0;69;8MM", false, {}, 0},
      {"<0;69M", false, {}, 0},
      {"<0;69;8;1M", false, {}, 0},
      {"<;69;8M", false, {}, 0},
      {"<-1;69;8M", false, {}, 0},
      {"<a;69;8M", false, {}, 0},
      {"< 0;69;8M", false, {}, 0},
      {"<0;69;8X", false, {}, 0},
      {"<99999999999999999999;1;1M", false, {}, 0},
      {"", false, {}, 0},
      {"A", false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto m = parseSGRMouse(c.body);
    ASSERT_EQ(m.has_value(), c.ok);
    if (!m) continue;
    EXPECT_EQ(m->button, c.want.button);
    EXPECT_EQ(m->column, c.want.column);
    EXPECT_EQ(m->row, c.want.row);
    EXPECT_EQ(m->pressed, c.want.pressed);
    EXPECT_EQ(channelButtonAt(*m), c.channel);
  }
}

TEST(MouseReportingTest, OnAndOffSequences) {
  testing::CaptureWriter out;
  enableMouseReporting(out);
  disableMouseReporting(out);
  EXPECT_EQ(out.text(), "\033[?1000h\033[?1006h\033[?1006l\033[?1000l");
}

}  // namespace
}  // namespace vidlark::term
