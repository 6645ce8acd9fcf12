#include "term/probe.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/text.h"
#include "test_util.h"

namespace vidlark::term {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SixelParamsHave4Test, Table) {
  const struct {
    const char* text;
    bool want;
  } cases[] = {
      {"\x1b[?62;4;6c", true},
      {"\x1b[?4c", true},
      {"\x1b[?62; 4 ;6c", true},
      {"\x1b[?62;22c", false},
      {"\x1b[?62;44;14c", false},
      {"\x1b[?62;22c\x1b[<0;4c", true},
      {"\x1b[<0;4c", true},
      {"\x1b[?62;22c\x1b[?4c", false},  // only the first DA1 reply counts
      {"\x1b[?62;4", false},             // no final "c" yet
      {"4;4c", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sixelParamsHave4(c.text), c.want) << c.text + 1;
}

TEST(JxlSupportsResponseTest, Table) {
  const struct {
    const char* bytes;
    bool want;
  } cases[] = {
      {"\x1b[=1;1-n", true},
      {"junk\x1b[=1;1-nmore", true},
      {"\x1b[=1;0-n", false},
      {"\x1b[=1;2-n", false},
      {"\x1b[=1;0-n\x1b[=1;1-n", false},  // the first match decides
      {"\x1b[=1;x-n\x1b[=1;1-n", true},   // not a match, so the next one decides
      {"\x1b[=1;11-n", false},
      {"\x1b[=1;1-", false},
      {"[=1;1-n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(jxlSupportsResponse(c.bytes), c.want) << c.bytes;
}

// A terminal on the other end of the connection: when a query arrives it
// answers with the scripted chunks, 30 ms apart, each delivered by one read.
class FakeTerminal : public Writer {
 public:
  explicit FakeTerminal(std::shared_ptr<testing::ScriptedReader> conn) : conn_(std::move(conn)) {}
  ~FakeTerminal() override {
    if (answer_.joinable()) answer_.join();
  }
  void replyWith(std::vector<std::string> chunks) { reply_ = std::move(chunks); }
  Result<std::size_t> write(std::span<const std::uint8_t> d) override {
    writes_.emplace_back(reinterpret_cast<const char*>(d.data()), d.size());
    if (answer_.joinable()) answer_.join();
    answer_ = std::thread([this, chunks = reply_] {
      for (const auto& c : chunks) {
        conn_->push(c);
        std::this_thread::sleep_for(30ms);
      }
    });
    return d.size();
  }
  const std::vector<std::string>& writes() const { return writes_; }

 private:
  std::shared_ptr<testing::ScriptedReader> conn_;
  std::vector<std::string> reply_;
  std::vector<std::string> writes_;
  std::thread answer_;
};

struct SixelCase {
  const char* name;
  std::vector<std::string> reply;
  bool supported;
  bool endsEarly;  // the stop predicate ends the wait before the deadline
};

class ProbeSixelTest : public ::testing::TestWithParam<SixelCase> {};

TEST_P(ProbeSixelTest, Judges) {
  const SixelCase& c = GetParam();
  auto conn = std::make_shared<testing::ScriptedReader>();
  ConnInput in(conn);
  FakeTerminal term(conn);
  term.replyWith(c.reply);
  testing::LogCapture logs;
  // A reply that completes must end the probe long before a generous deadline;
  // one that does not is waited out to a short one.
  auto timeout = c.endsEarly ? Clock::duration(60s) : Clock::duration(400ms);
  auto t0 = Clock::now();
  SixelProbe got = probeSixel(in, term, timeout);
  auto took = Clock::now() - t0;
  std::string joined;
  for (const auto& s : c.reply) joined += s;
  EXPECT_EQ(got.supported, c.supported);
  EXPECT_EQ(got.raw, joined);
  if (c.endsEarly)
    EXPECT_LT(took, 30s);
  else
    EXPECT_GE(took, 400ms);
  EXPECT_EQ(term.writes(), std::vector<std::string>{"\033[c\033[<c"});
  EXPECT_TRUE(logs.has("sixel probe: raw response " + quote(joined)));
}

const SixelCase kSixelCases[] = {
    {"Da1With4Alone", {"\x1b[?62;4;6c"}, true, true},
    {"Da1Without4AndNoCTermReply", {"\x1b[?62;22c"}, false, false},
    {"BothRepliesOneRead", {"\x1b[?62;22c\x1b[<0;4c"}, true, true},
    {"BothRepliesSplit", {"\x1b[?62;22c", "\x1b[<0;", "4c"}, true, true},
    {"BothRepliesWithout4", {"\x1b[?62;22c\x1b[<0;1c"}, false, true},
    {"Da1SplitInsideParams", {"\x1b[?6", "2;4c"}, true, true},
    {"CTermIdentificationWithout4", {"\x1b[=67;84;101;114;109;1;316c"}, true, true},
    {"CTermIdentificationSplit", {"\x1b[=67;84;", "101;114;109;1;316c"}, true, true},
    {"NoReply", {}, false, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProbeSixelTest, ::testing::ValuesIn(kSixelCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ProbeTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::ScriptedReader> conn = std::make_shared<testing::ScriptedReader>();
  ConnInput in{conn};
  FakeTerminal term{conn};
};

TEST_F(ProbeTest, SilentTerminalWaitsTheFullTwoSeconds) {
  auto t0 = Clock::now();
  SixelProbe got = probeSixel(in, term);
  EXPECT_GE(Clock::now() - t0, 2s);
  EXPECT_FALSE(got.supported);
  EXPECT_EQ(got.raw, "");
}

TEST_F(ProbeTest, NegativeJxlReplyWaitsTheFullTwoSeconds) {
  term.replyWith({"\x1b[=1;0-n"});
  testing::LogCapture logs;
  auto t0 = Clock::now();
  EXPECT_FALSE(probeJXLSupport(in, term));
  EXPECT_GE(Clock::now() - t0, 2s);
  EXPECT_EQ(term.writes(), std::vector<std::string>{"\033_SyncTERM:Q;JXL\033\\"});
  EXPECT_TRUE(logs.has("jxl probe: raw response \"\\x1b[=1;0-n\""));
}

TEST_F(ProbeTest, PositiveJxlReplyEndsAtOnce) {
  term.replyWith({"\x1b[=1;", "1-n"});
  auto t0 = Clock::now();
  EXPECT_TRUE(probeJXLSupport(in, term, 60s));
  EXPECT_LT(Clock::now() - t0, 30s);
}

TEST_F(ProbeTest, OtherJxlDigitIsNo) {
  term.replyWith({"\x1b[=1;2-n"});
  EXPECT_FALSE(probeJXLSupport(in, term, 300ms));
}

TEST_F(ProbeTest, ByteTypedAfterATimedOutProbeReachesTheNextReader) {
  EXPECT_FALSE(probeSixel(in, term, 200ms).supported);
  conn->push("h");
  EXPECT_EQ(*in.readByte(), 'h');
}

TEST_F(ProbeTest, LateReplyStaysForTheNextReader) {
  // The JPEG XL reply of a slow terminal arrives after its probe gave up.
  EXPECT_FALSE(probeJXLSupport(in, term, 200ms));
  conn->push("\x1b[=1;1-n");
  EXPECT_EQ(*in.readByte(), 0x1b);
}

TEST_F(ProbeTest, ReadErrorEndsTheGatheringAndKeepsTheBytes) {
  conn->push("\x1b[?62;4");
  conn->close();
  auto t0 = Clock::now();
  std::string got = probeReadTimeout(in, 60s, [](std::string_view) { return false; });
  EXPECT_LT(Clock::now() - t0, 30s);
  EXPECT_EQ(got, "\x1b[?62;4");
}

TEST_F(ProbeTest, ReadsAtMost256BytesAtATime) {
  conn->push(std::string(600, 'x'));
  std::vector<std::size_t> seen;
  std::string got = probeReadTimeout(in, 60s, [&](std::string_view all) {
    seen.push_back(all.size());
    return all.size() == 600;
  });
  EXPECT_EQ(got.size(), 600u);
  ASSERT_FALSE(seen.empty());
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_LE(seen[i] - (i ? seen[i - 1] : 0), 256u);
  EXPECT_GE(seen.size(), 3u);
}

TEST_F(ProbeTest, StopPredicateLeavesTheRestUnread) {
  conn->push("\x1b[?62;4c");
  std::this_thread::sleep_for(20ms);
  conn->push("typed");
  std::string got = probeReadTimeout(in, 60s, [](std::string_view all) { return sixelParamsHave4(all); });
  EXPECT_TRUE(got.starts_with("\x1b[?62;4c"));
  std::string rest = got.substr(8);
  while (rest.size() < 5) rest += static_cast<char>(*in.readByte());
  EXPECT_EQ(rest, "typed");
}

}  // namespace
}  // namespace vidlark::term
