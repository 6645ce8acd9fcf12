/*
 * Exercises the socket reads and writes, the choice between socket and stdio, and the one-time
 * Winsock start, with scripted system calls in place of real ones. A test loads queues of answers
 * into a FakeCalls, runs the code under test on it, then compares the result, the ordered call
 * trace and the log. The scripts must be loaded before the first read or write, and each call
 * takes the next answer from its own queue. A FakeCalls also holds what was sent and how often
 * Winsock was started, so tests that need a clean count build their own.
 */
#include "bbs/win_socket.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "bbs/telnet_filter.h"
#include "bbs/transport.h"
#include "test_util.h"

namespace vidlark::bbs {
namespace {

using platform::kWsaEWouldBlock;
constexpr std::uint32_t kInvalidHandle = 6;  // ERROR_INVALID_HANDLE
constexpr std::uint32_t kConnReset = 10054;  // WSAECONNRESET

// One scripted answer: an error code, or the bytes a read delivers, or how many
// bytes a write accepts.
struct Step {
  // Nonzero wins: the answer then reports zero bytes, and the other two fields are ignored.
  std::uint32_t error = 0;
  // Empty with no error is a read of zero bytes. The read cases expect that to mean end of input
  // from WSARecv but not from ReadFile.
  std::string bytes;
  // An upper limit, since answerWrite caps it at the size offered.
  std::size_t accept = 0;
};
Step failWith(std::uint32_t code) { return {code, {}, 0}; }
Step deliver(std::string b) { return {0, std::move(b), 0}; }
Step accept(std::size_t n) { return {0, {}, n}; }

// Answers each call from its own script and records the calls in order.
// Running out of script is a test failure, answered with an error so no loop
// in the code under test can spin.
class FakeCalls : public platform::SocketCalls {
 public:
  // Separate queues fix the order of answers within one call but not between calls. The trace is
  // what checks the interleaving.
  std::deque<Step> readFileSteps, wsaRecvSteps, writeFileSteps, wsaSendSteps;
  // The number is the size offered, not the size moved, so a 100-byte write resumed after 30 bytes
  // shows up as "WriteFile 70".
  std::vector<std::string> trace;                 // "ReadFile 16", "WSASend 40", "sleep 20" ...
  // Kept apart so a test can check at which byte the output moved from one call to the other.
  std::string viaWriteFile, viaWsaSend;           // bytes each write call accepted, in order
  std::vector<std::int32_t> handles;              // the handle each read/write call was given
  // Atomic because RunsOnceAcrossThreads can reach wsaStartup from any of eight threads. The
  // queues and the trace have no lock, so reads and writes on one fake must stay on one thread.
  std::atomic<int> startups{0};
  std::uint32_t startupError = 0;

  platform::SocketIo readFile(std::int32_t h, std::span<std::uint8_t> buf) override {
    return answerRead("ReadFile", readFileSteps, h, buf);
  }
  platform::SocketIo wsaRecv(std::int32_t h, std::span<std::uint8_t> buf) override {
    return answerRead("WSARecv", wsaRecvSteps, h, buf);
  }
  platform::SocketIo writeFile(std::int32_t h, std::span<const std::uint8_t> d) override {
    return answerWrite("WriteFile", writeFileSteps, h, d, viaWriteFile);
  }
  platform::SocketIo wsaSend(std::int32_t h, std::span<const std::uint8_t> d) override {
    return answerWrite("WSASend", wsaSendSteps, h, d, viaWsaSend);
  }
  // The empty string for other codes is what leads to the "error 54321" style of message the cases
  // expect.
  std::string errorText(std::uint32_t code) override {
    if (code == kInvalidHandle) return "The handle is invalid.";
    if (code == kConnReset) return "An existing connection was forcibly closed by the remote host.";
    return {};
  }
  // Records the wait instead of waiting, so the would-block cases run at once and still check the
  // length and number of the pauses.
  void sleep(std::chrono::milliseconds d) override { trace.push_back("sleep " + std::to_string(d.count())); }

 protected:
  // Counts the attempt before deciding its outcome, so a failed start is counted too. The version
  // 0x0202 is the one the expected "WSAStartup ok" line prints.
  platform::WinsockStart wsaStartup() override {
    ++startups;
    if (startupError) return {0, startupError};
    return {0x0202, 0};
  }

 private:
  // Takes the front answer off the queue, so no answer is served twice. The error for an empty
  // queue must not be would-block, because the code under test retries on that and would never
  // finish.
  Step next(const char* name, std::deque<Step>& script) {
    if (script.empty()) {
      ADD_FAILURE() << name << " called with no scripted answer left";
      return failWith(99999);
    }
    Step s = std::move(script.front());
    script.pop_front();
    return s;
  }
  // Shared by both read calls. The trace entry is made before the script is consulted, so a call
  // without an answer still shows in the trace.
  platform::SocketIo answerRead(const char* name, std::deque<Step>& script, std::int32_t h,
                                std::span<std::uint8_t> buf) {
    trace.push_back(std::string(name) + " " + std::to_string(buf.size()));
    handles.push_back(h);
    Step s = next(name, script);
    if (s.error) return {0, s.error};
    // A script longer than the buffer is a mistake in the test. It is reported here, and the clamp
    // below still keeps the copy inside the buffer.
    EXPECT_LE(s.bytes.size(), buf.size());
    std::size_t n = std::min(s.bytes.size(), buf.size());
    std::copy_n(s.bytes.begin(), n, buf.begin());
    return {n, 0};
  }
  platform::SocketIo answerWrite(const char* name, std::deque<Step>& script, std::int32_t h,
                                 std::span<const std::uint8_t> d, std::string& sink) {
    trace.push_back(std::string(name) + " " + std::to_string(d.size()));
    handles.push_back(h);
    Step s = next(name, script);
    if (s.error) return {0, s.error};
    // With 30 bytes offered, accept(40) takes 30, while accept(10) takes 10 and leaves 20 for the
    // caller to resume.
    std::size_t n = std::min(s.accept, d.size());
    // Only the accepted prefix is kept, so the sink ends up as the exact stream sent. A byte sent
    // twice or skipped shows as a difference in the text.
    sink.append(reinterpret_cast<const char*>(d.data()), n);
    return {n, 0};
  }
};

// Turns a read's outcome into one string to compare: the bytes, "<eof>" or the error text. A
// successful read of nothing gives "", which stays distinct from "<eof>". The buffer must be taken
// by reference, because callers pass sock.read(buf) in the same argument list and a copy might be
// made before the read fills it.
std::string readAll(Result<std::size_t> r, const std::vector<std::uint8_t>& buf) {
  if (!r) return r.error().eof ? "<eof>" : "<error " + r.error().message + ">";
  return std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*r));
}

// ---- Read ------------------------------------------------------------------

struct ReadCase {
  std::string name;
  std::size_t bufSize;
  std::deque<Step> readFile, wsaRecv;
  // The angle brackets keep an outcome apart from data, so scripted bytes should not look like
  // "<eof>".
  std::string want;  // the bytes read, "<eof>" or "<error message>"
  std::vector<std::string> trace;
  // Whether later reads go straight to WSARecv. It stays false when Winsock was asked for one call
  // only.
  bool usingRecvAfter;
  // Only presence is checked; other lines in the log do not fail the case.
  std::vector<std::string> logs;  // lines that must be in the log
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReadCase. With it a failure prints the case name rather than a dump of the object's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class WinSocketReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(WinSocketReadTest, OneRead) {
  const ReadCase& c = GetParam();
  testing::LogCapture logs;
  auto calls = std::make_shared<FakeCalls>();
  // Copied, because the fake uses up its queues while the case itself is const.
  calls->readFileSteps = c.readFile;
  calls->wsaRecvSteps = c.wsaRecv;
  WinSocket sock(calls, 388);

  std::vector<std::uint8_t> buf(c.bufSize);
  EXPECT_EQ(readAll(sock.read(buf), buf), c.want);
  EXPECT_EQ(calls->trace, c.trace);
  EXPECT_EQ(sock.usingRecv(), c.usingRecvAfter);
  // A read, even one that switches, must leave the write direction alone.
  EXPECT_FALSE(sock.usingSend());
  // The handle must reach ReadFile and WSARecv unchanged, also after the switch.
  for (std::int32_t h : calls->handles) EXPECT_EQ(h, 388);
  for (const auto& line : c.logs) EXPECT_TRUE(logs.has(line)) << "missing log line: " << line;
  // Leftover answers mean the socket made fewer calls than the case planned, for example by giving
  // up a retry early.
  EXPECT_TRUE(calls->readFileSteps.empty() && calls->wsaRecvSteps.empty()) << "script not used up";
}

// An error from ReadFile switches for good, while an empty ReadFile asks WSARecv once and leaves
// the flag false. In WouldBlockThreeTimesThenFiveBytes each would-block answer costs one 20 ms
// pause and a retry with the same 64-byte buffer, so four WSARecv calls and three pauses yield
// "12345". A zero-size buffer has empty scripts, so a call of either kind would fail the case.
INSTANTIATE_TEST_SUITE_P(
    Cases, WinSocketReadTest,
    ::testing::Values(
        ReadCase{"ReadFileServes", 16, {deliver("hello")}, {}, "hello", {"ReadFile 16"}, false, {}},
        ReadCase{"ReadFileFailsSwitchesToWSARecv",
                 16,
                 {failWith(kInvalidHandle)},
                 {deliver("abc")},
                 "abc",
                 {"ReadFile 16", "WSARecv 16"},
                 true,
                 {"winSocket Read: ReadFile failed (The handle is invalid.), switching to Winsock recv()"}},
        // An empty ReadFile is asked of Winsock for this call, without a switch.
        ReadCase{"ReadFileEmptyAsksWSARecvOnce", 8, {deliver("")}, {deliver("wxyz")}, "wxyz",
                 {"ReadFile 8", "WSARecv 8"}, false, {}},
        ReadCase{"WouldBlockThreeTimesThenFiveBytes",
                 64,
                 {failWith(kInvalidHandle)},
                 {failWith(kWsaEWouldBlock), failWith(kWsaEWouldBlock), failWith(kWsaEWouldBlock),
                  deliver("12345")},
                 "12345",
                 {"ReadFile 64", "WSARecv 64", "sleep 20", "WSARecv 64", "sleep 20", "WSARecv 64", "sleep 20",
                  "WSARecv 64"},
                 true,
                 {}},
        ReadCase{"PeerClosedIsEndOfInput",
                 16,
                 {failWith(kInvalidHandle)},
                 {deliver("")},
                 "<eof>",
                 {"ReadFile 16", "WSARecv 16"},
                 true,
                 {"winSocket Read: WSARecv returned 0 bytes (EOF - peer closed)"}},
        ReadCase{"WSARecvErrorIsReturned",
                 16,
                 {failWith(kInvalidHandle)},
                 {failWith(kConnReset)},
                 "<error WSARecv: An existing connection was forcibly closed by the remote host.>",
                 {"ReadFile 16", "WSARecv 16"},
                 true,
                 {"winSocket Read: WSARecv failed: An existing connection was forcibly closed by the remote host."}},
        // A code the system has no text for still names itself.
        ReadCase{"UnknownCodeNamesItself",
                 16,
                 {failWith(12345)},
                 {failWith(54321)},
                 "<error WSARecv: error 54321>",
                 {"ReadFile 16", "WSARecv 16"},
                 true,
                 {"winSocket Read: ReadFile failed (error 12345), switching to Winsock recv()",
                  "winSocket Read: WSARecv failed: error 54321"}},
        ReadCase{"EmptyBufferTouchesNothing", 0, {}, {}, "", {}, false, {}}),
    [](const auto& info) { return info.param.name; });

TEST(WinSocketReadSwitch, NeverGoesBackToReadFile) {
  auto calls = std::make_shared<FakeCalls>();
  // A single answer: a second ReadFile would find the queue empty and fail the test.
  calls->readFileSteps = {failWith(kInvalidHandle)};
  // Five answers serve four reads, because the third read consumes both the would-block and the
  // "d" after it.
  calls->wsaRecvSteps = {deliver("a"), deliver("bc"), failWith(kWsaEWouldBlock), deliver("d"), deliver("")};
  WinSocket sock(calls, 5);
  std::vector<std::uint8_t> buf(4);
  EXPECT_EQ(readAll(sock.read(buf), buf), "a");
  EXPECT_EQ(readAll(sock.read(buf), buf), "bc");
  EXPECT_EQ(readAll(sock.read(buf), buf), "d");
  EXPECT_EQ(readAll(sock.read(buf), buf), "<eof>");
  EXPECT_TRUE(sock.usingRecv());
  EXPECT_EQ(calls->trace, (std::vector<std::string>{"ReadFile 4", "WSARecv 4", "WSARecv 4", "WSARecv 4", "sleep 20",
                                                     "WSARecv 4", "WSARecv 4"}));
}

// The empty second ReadFile answer sends that one read to WSARecv for "two". The third read must
// come from ReadFile again, which shows that an empty answer leaves no lasting switch.
TEST(WinSocketReadSwitch, ReadsStayOnReadFileWhileItWorks) {
  auto calls = std::make_shared<FakeCalls>();
  calls->readFileSteps = {deliver("one"), deliver(""), deliver("three")};
  calls->wsaRecvSteps = {deliver("two")};
  WinSocket sock(calls, 5);
  std::vector<std::uint8_t> buf(8);
  EXPECT_EQ(readAll(sock.read(buf), buf), "one");
  EXPECT_EQ(readAll(sock.read(buf), buf), "two");
  EXPECT_EQ(readAll(sock.read(buf), buf), "three");
  EXPECT_FALSE(sock.usingRecv());
}

// ---- Write -----------------------------------------------------------------

struct WriteCase {
  std::string name;
  std::size_t size;
  std::deque<Step> writeFile, wsaSend;
  // Success and failure share the brackets, so "<100>" is a count and "<WSASend: ...>" a message.
  std::string want;  // "<n>" written, or "<error message>"
  // The two add up to size when the write succeeds. On failure they add up to what got out before
  // it, such as 60 + 10 of 100.
  std::size_t viaWriteFile, viaWsaSend;  // how the bytes went out: a prefix, then the rest
  std::vector<std::string> trace;
  bool usingSendAfter;
  std::vector<std::string> logs;
};
// Looked up by GoogleTest in the same way as the one for ReadCase.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WinSocketWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WinSocketWriteTest, OneWrite) {
  const WriteCase& c = GetParam();
  testing::LogCapture logs;
  auto calls = std::make_shared<FakeCalls>();
  calls->writeFileSteps = c.writeFile;
  calls->wsaSendSteps = c.wsaSend;
  WinSocket sock(calls, 77);

  std::string data;
  // Runs A to Z, then a to z, then repeats: i = 25 gives 'Z', 26 gives 'a', 52 gives 'A' again. A
  // resume from an offset wrong by less than 52 therefore changes the text.
  for (std::size_t i = 0; i < c.size; ++i) data.push_back(static_cast<char>('A' + i % 26 + (i / 26) % 2 * 32));
  auto r = sock.write({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  EXPECT_EQ(r ? "<" + std::to_string(*r) + ">" : "<" + r.error().message + ">", c.want);
  // A failed write must be an ordinary error and never look like end of input.
  EXPECT_FALSE(!r && r.error().eof);
  // Every byte goes out once and in order: a WriteFile prefix, then the rest by WSASend.
  EXPECT_EQ(calls->viaWriteFile, data.substr(0, c.viaWriteFile));
  // The Winsock part must begin exactly where WriteFile stopped. When WriteFile took everything,
  // the start equals the size, which substr allows and answers with an empty string.
  EXPECT_EQ(calls->viaWsaSend, data.substr(c.viaWriteFile, c.viaWsaSend));
  EXPECT_EQ(calls->trace, c.trace);
  EXPECT_EQ(sock.usingSend(), c.usingSendAfter);
  // The mirror of the check in the read test: writing must not switch reads.
  EXPECT_FALSE(sock.usingRecv());
  for (const auto& line : c.logs) EXPECT_TRUE(logs.has(line)) << "missing log line: " << line;
  EXPECT_TRUE(calls->writeFileSteps.empty() && calls->wsaSendSteps.empty()) << "script not used up";
}

// The sizes in a trace follow the bytes left. In WSASendErrorReportsProgress, WriteFile takes 60
// of 100 and then fails on the remaining 40, WSASend takes 10 and fails on the last 30, and the
// log says 70/100. A would-block answer takes nothing, so the retry offers the same size after a
// 20 ms pause. A zero from WriteFile hands over the rest of this write only, but a zero from
// WSASend ends it as an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, WinSocketWriteTest,
    ::testing::Values(
        WriteCase{"WriteFileTakesAll", 100, {accept(100)}, {}, "<100>", 100, 0, {"WriteFile 100"}, false, {}},
        WriteCase{"WriteFilePartialWritesResume",
                  100,
                  {accept(30), accept(30), accept(40)},
                  {},
                  "<100>",
                  100,
                  0,
                  {"WriteFile 100", "WriteFile 70", "WriteFile 40"},
                  false,
                  {}},
        WriteCase{"SixtyThenFailureLeavesFortyForWSASend",
                  100,
                  {accept(60), failWith(kInvalidHandle)},
                  {accept(40)},
                  "<100>",
                  60,
                  40,
                  {"WriteFile 100", "WriteFile 40", "WSASend 40"},
                  true,
                  {"winSocket Write: WriteFile failed (The handle is invalid.), switching to Winsock send()"}},
        // WriteFile accepting nothing hands this write's rest to Winsock, without a switch.
        WriteCase{"WriteFileZeroUsesWSASendOnce", 50, {accept(20), accept(0)}, {accept(30)}, "<50>", 20, 30,
                  {"WriteFile 50", "WriteFile 30", "WSASend 30"}, false, {}},
        WriteCase{"WouldBlockRetriedThenPartialSends",
                  90,
                  {failWith(kInvalidHandle)},
                  {failWith(kWsaEWouldBlock), accept(50), failWith(kWsaEWouldBlock), failWith(kWsaEWouldBlock),
                   accept(40)},
                  "<90>",
                  0,
                  90,
                  {"WriteFile 90", "WSASend 90", "sleep 20", "WSASend 90", "WSASend 40", "sleep 20", "WSASend 40",
                   "sleep 20", "WSASend 40"},
                  true,
                  {}},
        WriteCase{"WSASendErrorReportsProgress",
                  100,
                  {accept(60), failWith(kInvalidHandle)},
                  {accept(10), failWith(kConnReset)},
                  "<WSASend: An existing connection was forcibly closed by the remote host.>",
                  60,
                  10,
                  {"WriteFile 100", "WriteFile 40", "WSASend 40", "WSASend 30"},
                  true,
                  {"winSocket Write: WSASend failed: An existing connection was forcibly closed by the remote host. "
                   "(sent 70/100 so far)"}},
        // Winsock accepting nothing is a failed write, not a short successful one.
        WriteCase{"WSASendZeroIsAFailure",
                  100,
                  {failWith(kInvalidHandle)},
                  {accept(25), accept(0)},
                  "<WSASend: nothing sent (sent 25/100)>",
                  0,
                  25,
                  {"WriteFile 100", "WSASend 100", "WSASend 75"},
                  true,
                  {"winSocket Write: WSASend sent 0 bytes (sent 25/100 so far)"}},
        WriteCase{"EmptyWriteTouchesNothing", 0, {}, {}, "<0>", 0, 0, {}, false, {}}),
    [](const auto& info) { return info.param.name; });

// Only the first write tries WriteFile; the two after it must go straight to WSASend, since no
// further WriteFile answer is scripted.
TEST(WinSocketWriteSwitch, NeverGoesBackToWriteFile) {
  auto calls = std::make_shared<FakeCalls>();
  calls->writeFileSteps = {failWith(kInvalidHandle)};
  calls->wsaSendSteps = {accept(3), accept(2), accept(4)};
  WinSocket sock(calls, 9);
  for (std::string s : {"abc", "de", "fghi"}) {
    auto r = sock.write({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, s.size());
  }
  EXPECT_EQ(calls->viaWsaSend, "abcdefghi");
  EXPECT_EQ(calls->trace, (std::vector<std::string>{"WriteFile 3", "WSASend 3", "WSASend 2", "WSASend 4"}));
}

// The two directions switch independently.
TEST(WinSocketSwitch, ReadSwitchLeavesWritesOnWriteFile) {
  auto calls = std::make_shared<FakeCalls>();
  calls->readFileSteps = {failWith(kInvalidHandle)};
  calls->wsaRecvSteps = {deliver("k")};
  // No WSASend answer is scripted, so a write that followed the read switch would fail the test.
  calls->writeFileSteps = {accept(2)};
  WinSocket sock(calls, 9);
  std::vector<std::uint8_t> buf(4);
  EXPECT_EQ(readAll(sock.read(buf), buf), "k");
  std::string s = "ok";
  EXPECT_TRUE(sock.write({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}));
  EXPECT_TRUE(sock.usingRecv());
  EXPECT_FALSE(sock.usingSend());
  EXPECT_EQ(calls->viaWriteFile, "ok");
}

// ---- Choosing the transport --------------------------------------------------

UserInfo caller(std::int32_t comm, std::int32_t sock) {
  // Only the comm type and the socket vary between tests. The other values are spelled out again
  // in the log line PicksAndLogs expects, so the two must change together.
  UserInfo u;
  u.commType = comm;
  u.socketFD = sock;
  u.baud = 38400;
  u.bbsID = "Mystic BBS";
  u.userRec = 17;
  // The quotes inside the name check that the log escapes them as \".
  u.realName = "Jane \"Q\" Caller";
  // The trailing space must survive into the log, where the surrounding quotes make it visible.
  u.handle = "zer0cool ";
  u.secLevel = 100;
  u.timeLeft = 42;
  u.emulation = 1;
  u.nodeNumber = 3;
  return u;
}

struct ChoiceCase {
  std::string name;
  std::int32_t comm, sock;
  // True expects the filtered socket, false expects stdio; most checks in PicksAndLogs follow from
  // this one flag.
  bool socketChosen;
  std::string decisionLine;
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class TransportChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(TransportChoiceTest, PicksAndLogs) {
  const ChoiceCase& c = GetParam();
  testing::LogCapture logs;
  auto calls = std::make_shared<FakeCalls>();
  Transport t = openTransport(caller(c.comm, c.sock), calls);

  // Telnet commands are removed from a socket's input only.
  auto filter = std::dynamic_pointer_cast<TelnetFilter>(t.reader);
  EXPECT_EQ(filter != nullptr, c.socketChosen);
  // A chosen socket sits inside the filter and has to be unwrapped. Without a filter the reader
  // itself is examined, so a bare WinSocket handed out by mistake would still be found.
  auto sock = std::dynamic_pointer_cast<WinSocket>(filter ? filter->inner() : t.reader);
  EXPECT_EQ(sock != nullptr, c.socketChosen);
  EXPECT_EQ(t.readerIsStdin, !c.socketChosen);
  if (sock) {
    EXPECT_EQ(sock->handle(), c.sock);
    // Reader and writer must share one object, not just one handle number.
    EXPECT_EQ(std::dynamic_pointer_cast<WinSocket>(t.writer), sock);
    // Opening the transport must not switch either direction; that is left to the first failing
    // ReadFile or WriteFile.
    EXPECT_FALSE(sock->usingRecv());
    EXPECT_FALSE(sock->usingSend());
  }
  // Winsock starts whichever transport is chosen.
  EXPECT_EQ(calls->startups.load(), 1);
  // Compares the whole log, so an extra, missing or reordered line fails: first the Winsock start,
  // then the dropfile fields, then the decision.
  EXPECT_EQ(logs.lines(),
            (std::vector<std::string>{
                "WSAStartup ok: ver=0x0202",
                "windows transport: dropfile fields commType=" + std::to_string(c.comm) +
                    " socketFD=" + std::to_string(c.sock) +
                    " baud=38400 bbsID=\"Mystic BBS\" userRec=17 realName=\"Jane \\\"Q\\\" Caller\" "
                    "handle=\"zer0cool \" sec=100 time=42m emu=1 node=3",
                c.decisionLine}));
}

// The socket is chosen for comm type 2 with a handle above zero. The other rows break one
// condition or both: 2 with 0 or -5 has no usable handle, 1 with 1234 has the wrong type, and 0
// with 0 fails on each count.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransportChoiceTest,
    ::testing::Values(
        ChoiceCase{"SocketHandle", 2, 1234, true,
                   "windows transport: using DOOR32.SYS socket handle 1234 (Winsock recv/send + WSAEWOULDBLOCK retry "
                   "armed)"},
        ChoiceCase{"HandleZeroIsStdio", 2, 0, false,
                   "windows transport: falling back to stdio (comm_type=2 socket=0) - output will appear locally on "
                   "the BBS console, NOT to the user"},
        ChoiceCase{"NegativeHandleIsStdio", 2, -5, false,
                   "windows transport: falling back to stdio (comm_type=2 socket=-5) - output will appear locally on "
                   "the BBS console, NOT to the user"},
        ChoiceCase{"SerialCommTypeIsStdio", 1, 1234, false,
                   "windows transport: falling back to stdio (comm_type=1 socket=1234) - output will appear locally "
                   "on the BBS console, NOT to the user"},
        ChoiceCase{"LocalCommTypeIsStdio", 0, 0, false,
                   "windows transport: falling back to stdio (comm_type=0 socket=0) - output will appear locally on "
                   "the BBS console, NOT to the user"}),
    [](const auto& info) { return info.param.name; });

// A failed start is no reason to fall back to stdio, as ReadFile and WriteFile are tried before
// Winsock is needed.
TEST(TransportChoice, WinsockStartFailureIsLoggedAndTheSocketStillChosen) {
  testing::LogCapture logs;
  auto calls = std::make_shared<FakeCalls>();
  calls->startupError = 10091;  // WSASYSNOTREADY; the fake has no text for it
  Transport t = openTransport(caller(2, 8), calls);
  auto sock = std::dynamic_pointer_cast<WinSocket>(t.writer);
  EXPECT_NE(sock, nullptr);
  auto filter = std::dynamic_pointer_cast<TelnetFilter>(t.reader);
  // Must stop the test here, because the next line dereferences the filter.
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<WinSocket>(filter->inner()), sock);
  EXPECT_TRUE(logs.has("WSAStartup failed: error 10091 (Winsock fallback will be unavailable)"));
}

// A null calls object stands for a platform without these socket calls. The transport is then
// stdio whatever the dropfile says, and comm type 2 adds a log line about the unused handle.
TEST(TransportChoice, WithoutSocketCallsTheDropfileSocketIsNotUsed) {
  // ENiGMA½ writes -1 for a door on a pty; a local dropfile names none.
  const struct {
    int comm, socket;
    // The exact log for the row; empty means that nothing may be logged.
    std::vector<std::string> logs;
  } rows[] = {
      {2, 1234, {"stdio transport: socket handle 1234 from the dropfile is not used on this platform"}},
      {2, -1, {"stdio transport: socket handle -1 from the dropfile is not used on this platform"}},
      {2, 0, {"stdio transport: socket handle 0 from the dropfile is not used on this platform"}},
      {0, 0, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.socket);
    // Created inside the loop so that each row is compared with its own lines only.
    testing::LogCapture logs;
    Transport t = openTransport(caller(r.comm, r.socket), nullptr);
    EXPECT_TRUE(t.readerIsStdin);
    EXPECT_EQ(std::dynamic_pointer_cast<WinSocket>(t.reader), nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<TelnetFilter>(t.reader), nullptr);
    EXPECT_EQ(logs.lines(), r.logs);
  }
}

// Eight threads make 50 calls each, 400 in all, and just one of them may run wsaStartup and be
// told it was the first.
TEST(WinsockStartup, RunsOnceAcrossThreads) {
  auto calls = std::make_shared<FakeCalls>();
  std::vector<std::thread> threads;
  std::atomic<int> firsts{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        // Reset for each call, so a true left from an earlier round cannot be counted again.
        bool first = false;
        auto ws = calls->startWinsock(&first);
        // Callers that did not do the start must get its result too, even when they arrive while
        // it is still running.
        EXPECT_EQ(ws.version, 0x0202);
        if (first) ++firsts;
      }
    });
  // The counts are final only once all the threads have ended.
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls->startups.load(), 1);
  EXPECT_EQ(firsts.load(), 1);
}

// The second transport falls back to stdio, yet it goes through the same start step and must find
// it already done.
TEST(WinsockStartup, SecondTransportNeitherStartsNorLogsAgain) {
  testing::LogCapture logs;
  auto calls = std::make_shared<FakeCalls>();
  (void)openTransport(caller(2, 4), calls);
  (void)openTransport(caller(1, 0), calls);
  // The start is remembered per calls object, which is why both transports are given the same one.
  EXPECT_EQ(calls->startups.load(), 1);
  int started = 0;
  // Adds 1 for each matching line. A plain has() would not notice the line being logged twice.
  for (const auto& l : logs.lines()) started += l == "WSAStartup ok: ver=0x0202";
  EXPECT_EQ(started, 1);
}

}  // namespace
}  // namespace vidlark::bbs
