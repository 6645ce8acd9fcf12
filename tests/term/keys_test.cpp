/*
 * Checks how raw terminal bytes become keys, by the text describe() gives for each key. A table of
 * byte strings goes through KeyDecoder directly and through a KeyReader on a scripted connection,
 * both whole and one byte at a time, and has to give the same keys except where a row lists others
 * for the split form. On the connection, the reader runs on its own thread while the test pushes
 * chunks, and a second decoder tells the pusher how many keys to wait for. The remaining tests
 * cover what the reader leaves unread, when a lone ESC is decided, and how a cancel or the end of
 * input is reported.
 */
#include "term/keys.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "test_util.h"

namespace vidlark::term {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct KeyCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  std::string bytes;
  std::vector<std::string> want;  // describe() of each key, in order
  // When a pause between the bytes changes the keys (only CR LF does): the
  // keys of one byte per read.
  std::optional<std::vector<std::string>> wantApart = std::nullopt;
};

// In the row for the overlong sequence, 64 of the 66 digits are kept after the "[", so the two
// digits left over and the "A" come out as text. The Ctrl-L literal is split before its "b"
// because a hex escape takes in every hex digit that follows: "\x0cb" would be a single escape.
const KeyCase kKeyCases[] = {
    {"Letter", "a", {"text 'a'"}},
    {"Space", " ", {"text ' '"}},
    {"HighByteIsText", "\xe9", {"text '\\xe9'"}},
    {"CarriageReturn", "\r", {"enter '\\r'"}},
    {"LineFeed", "\n", {"enter '\\n'"}},
    {"CrLfIsOneEnter", "\r\n", {"enter '\\r'"}, std::vector<std::string>{"enter '\\r'", "enter '\\n'"}},
    {"LfCrIsTwo", "\n\r", {"enter '\\n'", "enter '\\r'"}},
    {"CrCrLf", "\r\r\n", {"enter '\\r'", "enter '\\r'"},
     std::vector<std::string>{"enter '\\r'", "enter '\\r'", "enter '\\n'"}},
    {"Backspaces", "\b\x7f", {"backspace '\\b'", "backspace '\\x7f'"}},
    {"CtrlC", "\x03", {"ctrl-c"}},
    {"TabIsAControlByte", "\t\x01", {"control '\\t'", "control '\\x01'"}},
    {"LoneEscThenLetter", "\x1bx", {"escape", "text 'x'"}},
    {"LoneEscThenEnter", "\x1b\r", {"escape", "enter '\\r'"}},
    {"EscEscThenCursorKey", "\x1b\x1b[A", {"escape", "up"}},
    {"CsiArrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
    {"Ss3Arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {"up", "down", "right", "left"}},
    {"ShiftArrows", "\x1b[1;2D\x1b[1;2C", {"shift-left", "shift-right"}},
    {"PagingAndDelete", "\x1b[5~\x1b[6~\x1b[3~", {"page-up", "page-down", "delete"}},
    {"SyncTermPaging", "\x1b[V\x1b[U", {"page-up", "page-down"}},
    {"OtherSingleLettersAreSequences", "\x1b[W\x1b[T\x1b[v", {"sequence \"[W\"", "sequence \"[T\"", "sequence \"[v\""}},
    {"MousePressAndRelease", "\x1b[<0;69;8M\x1b[<0;69;8m", {"mouse 0;69;8 press", "mouse 0;69;8 release"}},
    {"MalformedMouseReport", "\x1b[<0;69;8X", {"sequence \"[<0;69;8X\""}},
    {"CtrlArrowIsAnotherSequence", "\x1b[1;5A", {"sequence \"[1;5A\""}},
    {"Ss3FunctionKey", "\x1bOP", {"sequence \"OP\""}},
    {"Ss3CutByADigit", "\x1bO1", {"sequence \"O\"", "text '1'"}},
    {"EscCutsASequence", "\x1b[12\x1b[B", {"sequence \"[12\"", "down"}},
    {"ControlBytesInsideASequenceAreSwallowed", "\x1b[1\r~z", {"sequence \"[1\\r~\"", "text 'z'"}},
    {"OverLongSequenceEndsAt64", "\x1b[" + std::string(66, '1') + "A",
     {"sequence \"[" + std::string(64, '1') + "\"", "text '1'", "text '1'", "text 'A'"}},
    {"TextAroundASequence", "a\x1b[Cb", {"text 'a'", "right", "text 'b'"}},
    {"UnfinishedSequenceGivesNothing", "a\x1b[2", {"text 'a'"}},
    {"TrailingEscGivesNothing", "a\x1b", {"text 'a'"}},
    // The terminal's answers to status requests, among and inside typed keys.
    {"StatusReply", "\x1b[0n", {"status"}},
    {"FaultStatusReply", "\x1b[3n", {"status"}},
    {"StatusRepliesBetweenKeys", "q\x1b[0n\x1b[0n q", {"text 'q'", "status", "status", "text ' '", "text 'q'"}},
    {"StatusReplyAfterALoneEsc", "\x1b\x1b[0n", {"escape", "status"}},
    {"StatusReplyBeforeEnter", "\x1b[0n\r\n", {"status", "enter '\\r'"},
     std::vector<std::string>{"status", "enter '\\r'", "enter '\\n'"}},
    {"TornStatusReplyCutByAnother", "\x1b[0\x1b[0n", {"sequence \"[0\"", "status"}},
    {"OtherReportsAreNoStatus", "\x1b[5n\x1b[?0n\x1b[00n\x1b[1;1R",
     {"sequence \"[5n\"", "sequence \"[?0n\"", "sequence \"[00n\"", "cursor-report 1;1"}},
    {"CtrlLAsksForARedraw", "a\x0c" "b", {"text 'a'", "redraw", "text 'b'"}},
    // Cursor reports: the answer to a size query, among keys and status answers.
    {"CursorReport", "\x1b[24;80R", {"cursor-report 24;80"}},
    {"CursorReportAtTheCap", "\x1b[999;999R\x1b[0n", {"cursor-report 999;999", "status"}},
    {"CursorReportBetweenKeys", "q\x1b[50;132Rx", {"text 'q'", "cursor-report 50;132", "text 'x'"}},
    {"ShiftF3LooksLikeAReport", "\x1b[1;2R", {"cursor-report 1;2"}},
    {"MalformedCursorReports", "\x1b[;5R\x1b[5;R\x1b[0;5R\x1b[12345;1R\x1b[?1;2R\x1b[1;2;3R\x1b[R",
     {"sequence \"[;5R\"", "sequence \"[5;R\"", "sequence \"[0;5R\"", "sequence \"[12345;1R\"",
      "sequence \"[?1;2R\"", "sequence \"[1;2;3R\"", "sequence \"[R\""}},
    {"TornCursorReportCutByAKey", "\x1b[24;8\x1b[A", {"sequence \"[24;8\"", "up"}},
};

// Comparing text makes a failed check print readable keys. Fields that describe() omits go
// unchecked this way: an escape reads the same whatever its byte is, so the lone ESC tests look at
// that field themselves.
std::vector<std::string> described(const std::vector<KeyEvent>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(describe(k));
  return out;
}

// Reads keys until the input ends, each chunk in one read of the connection.
// The next chunk is pushed only once the reader has taken the last one and
// returned the keys it completes (counted as the decoder counts them), so a
// pause between chunks is a real one.
std::vector<std::string> readAll(const std::vector<std::string>& chunks) {
  auto conn = std::make_shared<testing::ScriptedReader>();
  ConnInput in(conn);
  std::mutex mu;
  std::vector<KeyEvent> got;
  auto count = [&] {
    std::lock_guard lk(mu);
    return got.size();
  };
  // The future is declared after the objects its thread uses. Its destructor waits for the thread,
  // so the connection, the mutex and the list outlive the reader.
  auto done = std::async(std::launch::async, [&] {
    KeyReader reader(in);
    while (auto k = reader.next()) {
      std::lock_guard lk(mu);
      got.push_back(*k);
    }
  });
  // Keeps its state from chunk to chunk, so a torn key is counted with the chunk that completes
  // it: ESC, "[" and "A" pushed apart add 0, 0 and 1 to want.
  KeyDecoder model;
  std::size_t want = 0;
  int pushed = 0;
  for (const auto& chunk : chunks) {
    want += model.decode(chunk).size();
    conn->push(chunk);
    ++pushed;
    const auto until = Clock::now() + 10s;
    // Each condition covers a different gap: the chunk not yet fetched, bytes fetched but not
    // consumed (an LF joined to its CR gives no key to count), and keys not yet stored. A trailing
    // ESC adds nothing to want, so the next byte or the close follows without waiting for the
    // pause that would turn it into the Esc key.
    while ((conn->reads() < pushed || in.buffered() > 0 || count() < want) && Clock::now() < until)
      std::this_thread::sleep_for(1ms);
  }
  // The end of input makes next() fail, which ends the reader's loop; a sequence still unfinished
  // then gives no key.
  conn->close();
  if (done.wait_for(10s) != std::future_status::ready) return {"<hang>"};
  // No lock is needed: once the future is ready, the reader thread has done its last write to the
  // list.
  return described(got);
}

class KeyTableTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTableTest, WholeAndSplitAtEveryByte) {
  const KeyCase& c = GetParam();
  const auto apart = c.wantApart.value_or(c.want);

  KeyDecoder whole;
  EXPECT_EQ(described(whole.decode(c.bytes)), c.want) << "decoded as one chunk";
  // For the decoder, the border between two chunks is itself the pause: "\r" and "\n" in separate
  // calls are two Enters although no time passes between them.
  KeyDecoder bytewise;
  std::vector<KeyEvent> got;
  for (char b : c.bytes) {
    auto keys = bytewise.decode(std::string_view(&b, 1));
    got.insert(got.end(), keys.begin(), keys.end());
  }
  EXPECT_EQ(described(got), apart) << "decoded one byte per chunk";

  EXPECT_EQ(readAll({c.bytes}), c.want) << "read from a connection in one read";
  std::vector<std::string> bytes;
  for (char b : c.bytes) bytes.emplace_back(1, b);
  EXPECT_EQ(readAll(bytes), apart) << "read from a connection one byte per read";
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTableTest, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

class KeyReaderTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::ScriptedReader> conn = std::make_shared<testing::ScriptedReader>();
  ConnInput in{conn};
  // Takes what the key reader left, up to 256 bytes with a 50 ms deadline. A failed read shows as
  // "<eof>", so it can't be mistaken for an empty rest.
  std::string rest() { return in.readSome(Clock::now() + 50ms, 256).value_or("<eof>"); }
};

TEST_F(KeyReaderTest, LeavesEverythingAfterTheKeyUnread) {
  std::vector<std::uint8_t> logged;
  KeyReader keys(in, [&](std::uint8_t b) { logged.push_back(b); });
  // One push puts the bytes of all the keys in the input together, so a reader that took more than
  // its key would leave less than "yz" at the end.
  conn->push("\x1b[<0;1;1Mx\x1byz");
  ASSERT_EQ(describe(keys.next().value()), "mouse 0;1;1 press");
  ASSERT_EQ(describe(keys.next().value()), "text 'x'");
  ASSERT_EQ(describe(keys.next().value()), "escape");
  EXPECT_EQ(rest(), "yz") << "the byte that decided the lone ESC stays unread";
  // Only the bytes that begin a key reach the log.
  EXPECT_EQ(logged, (std::vector<std::uint8_t>{0x1b, 'x', 0x1b}));
}

// An ESC with nothing behind it is the Esc key once the input pauses; the
// key typed after that is a key of its own.
TEST_F(KeyReaderTest, LoneEscIsDecidedByAPauseWithoutTheNextByte) {
  KeyReader keys(in);
  // Runs on another thread so that a reader still waiting for a second byte fails the timed wait
  // below instead of blocking the test there.
  auto k = std::async(std::launch::async, [&] { return keys.next(); });
  conn->push("\x1b");
  ASSERT_EQ(k.wait_for(10s), std::future_status::ready) << "no second key is needed";
  auto esc = k.get();
  ASSERT_TRUE(esc);
  EXPECT_EQ(describe(*esc), "escape");
  EXPECT_EQ(esc->byte, 0) << "nothing came behind it";
  conn->push("q[A");
  EXPECT_EQ(describe(keys.next().value()), "text 'q'");
  EXPECT_EQ(describe(keys.next().value()), "text '['") << "no sequence is begun by the earlier ESC";
}

// A byte right behind the ESC decides it at once and stays unread.
TEST_F(KeyReaderTest, EscWithAByteBehindItNamesTheByte) {
  KeyReader keys(in);
  conn->push("\x1bq");
  auto esc = keys.next();
  ASSERT_TRUE(esc);
  EXPECT_EQ(describe(*esc), "escape");
  EXPECT_EQ(esc->byte, 'q');
  EXPECT_EQ(rest(), "q");
}

// The end of input right after an ESC is the end of input, not a key.
TEST_F(KeyReaderTest, EndOfInputAfterAnEsc) {
  KeyReader keys(in);
  conn->push("\x1b");
  // The close comes right behind the ESC, before a pause can decide it as the Esc key.
  conn->close();
  auto k = keys.next();
  ASSERT_FALSE(k) << describe(*k);
  EXPECT_TRUE(k.error().eof);
}

TEST_F(KeyReaderTest, CancelledWaitConsumesNothingMore) {
  StopSignal stop;
  KeyReader keys(in, {}, stop.token());
  auto k = std::async(std::launch::async, [&] { return keys.next(); });
  // After the "[" this is a begun sequence, no longer a possible lone ESC, so the reader is still
  // waiting after 100 ms.
  conn->push("\x1b[");
  EXPECT_EQ(k.wait_for(100ms), std::future_status::timeout);
  stop.raise();
  ASSERT_EQ(k.wait_for(10s), std::future_status::ready);
  auto got = k.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "cancelled");
  conn->push("A");
  // The two bytes already taken are gone and the "A" is not joined to them: the next reader finds
  // a plain letter, not a cursor key.
  EXPECT_EQ(rest(), "A");
}

TEST_F(KeyReaderTest, JoinedLineFeedOnlyWhenAlreadyWaiting) {
  KeyReader keys(in);
  conn->push("\r\nz");
  ASSERT_EQ(describe(keys.next().value()), "enter '\\r'");
  // The LF came in the same push as the CR, so it is dropped here; otherwise the next reader would
  // find "\nz".
  keys.takeJoinedLF();
  EXPECT_EQ(rest(), "z");

  conn->push("\r");
  ASSERT_EQ(describe(keys.next().value()), "enter '\\r'");
  keys.takeJoinedLF();  // nothing waiting: no wait for an LF
  conn->push("\n");
  EXPECT_EQ(describe(keys.next().value()), "enter '\\n'") << "a late LF is an Enter of its own";
}

TEST_F(KeyReaderTest, EndOfInputIsTheError) {
  KeyReader keys(in);
  // A half-received sequence is not handed out as a key when the input ends; the caller gets the
  // error, with eof set.
  conn->push("\x1b[1");
  conn->close();
  auto k = keys.next();
  ASSERT_FALSE(k);
  EXPECT_TRUE(k.error().eof);
}

}  // namespace
}  // namespace vidlark::term
