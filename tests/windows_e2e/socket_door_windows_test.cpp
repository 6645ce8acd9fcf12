// The door as a Windows BBS starts it: a DOOR32.SYS that names an inherited
// socket handle, and the caller's terminal played over the other end of that
// socket. yt-dlp is a stand-in at the first place the door looks for it,
// .local\bin\yt-dlp in the profile directory: under wine the later candidates
// (/usr/local/bin, /usr/bin) reach the host's own files.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "test_util.h"

namespace vidlark {
namespace {

using namespace std::chrono_literals;

// A build path as Windows sees it: wine maps the host's / to drive Z:.
std::string windowsPath(std::string p) {
  if (!p.empty() && p.front() == '/') p = "Z:" + p;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

std::wstring wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

bool startsWithNoCase(const std::wstring& s, const std::wstring& prefix) {
  return s.size() >= prefix.size() && _wcsnicmp(s.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// This process's environment with PATH led by dir and TMP, TEMP and
// USERPROFILE set to dir, as a CreateProcessW block.
std::wstring doorEnvironment(const std::string& dir) {
  std::wstring block, oldPath;
  wchar_t* env = GetEnvironmentStringsW();
  for (const wchar_t* e = env; *e; e += wcslen(e) + 1) {
    std::wstring entry = e;
    if (startsWithNoCase(entry, L"PATH=")) {
      oldPath = entry.substr(5);
      continue;
    }
    if (startsWithNoCase(entry, L"TMP=") || startsWithNoCase(entry, L"TEMP=") ||
        startsWithNoCase(entry, L"USERPROFILE=") || startsWithNoCase(entry, L"VIDLARK_"))
      continue;
    block += entry;
    block.push_back(L'\0');
  }
  FreeEnvironmentStringsW(env);
  for (std::wstring entry : {L"PATH=" + wide(dir) + L";" + oldPath, L"TMP=" + wide(dir), L"TEMP=" + wide(dir),
                            L"USERPROFILE=" + wide(dir)}) {
    block += entry;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// The caller's end of the connection. A task collects everything the door
// sends until the connection ends.
class Terminal {
 public:
  explicit Terminal(SOCKET s) : s_(s), reader_([this] { collect(); }) {}
  ~Terminal() {
    closesocket(s_);
    reader_.join();
  }

  void type(const std::string& bytes) { ASSERT_EQ(send(s_, bytes.data(), static_cast<int>(bytes.size()), 0), static_cast<int>(bytes.size())); }
  /// The caller hangs up: no more input, as a terminal closing its side.
  void hangUp() { shutdown(s_, SD_SEND); }

  /// Where needle first appears at or after from, once it has arrived.
  std::optional<std::size_t> waitFor(const std::string& needle, std::chrono::seconds limit, std::size_t from = 0) {
    std::unique_lock lk(mu_);
    std::size_t at = std::string::npos;
    cv_.wait_for(lk, limit, [&] {
      at = out_.find(needle, from);
      return at != std::string::npos || ended_;
    });
    at = out_.find(needle, from);
    if (at == std::string::npos) return std::nullopt;
    return at;
  }
  bool waitEnded(std::chrono::seconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return ended_; });
  }
  std::string output() {
    std::lock_guard lk(mu_);
    return out_;
  }

 private:
  void collect() {
    char buf[8192];
    for (;;) {
      int n = recv(s_, buf, sizeof buf, 0);
      std::lock_guard lk(mu_);
      if (n <= 0) {
        ended_ = true;
        cv_.notify_all();
        return;
      }
      out_.append(buf, static_cast<std::size_t>(n));
      cv_.notify_all();
    }
  }

  SOCKET s_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  bool ended_ = false;
  std::thread reader_;
};

class SocketDoor : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    winsockUp_ = true;
    ASSERT_TRUE(CreateDirectoryW(wide(dir_.file(".local")).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(wide(bin()).c_str(), nullptr));
    // The candidate path names no extension; starting it finds yt-dlp.exe beside it.
    for (const char* name : {"yt-dlp", "yt-dlp.exe"})
      ASSERT_TRUE(CopyFileW(wide(windowsPath(VIDLARK_FAKE_YTDLP_BIN)).c_str(),
                            wide(bin() + "\\" + name).c_str(), FALSE));

    // A connected pair over loopback.
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(listener, INVALID_SOCKET);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    SOCKET caller = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(caller, INVALID_SOCKET);
    ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    doorEnd_ = accept(listener, nullptr, nullptr);
    closesocket(listener);
    ASSERT_NE(doorEnd_, INVALID_SOCKET);
    terminal_ = std::make_unique<Terminal>(caller);

    // Only the door's end is handed down.
    ASSERT_TRUE(SetHandleInformation(reinterpret_cast<HANDLE>(doorEnd_), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    handle_ = std::to_string(static_cast<unsigned long long>(doorEnd_));

    // The node directory, made one level at a time and written through the
    // wide calls: the narrow ones would take the UTF-8 names as ANSI.
    std::string nodeDir = dir_.path();
    for (const std::string& part : nodeDirectory()) {
      nodeDir += "\\" + part;
      ASSERT_TRUE(CreateDirectoryW(wide(nodeDir).c_str(), nullptr)) << nodeDir << " " << GetLastError();
    }
    std::string drop = nodeDir + "\\DOOR32.SYS";
    writeWide(drop, "2\r\n" + handle_ +
                        "\r\n38400\r\nWine BBS 1.0\r\n7\r\nReal Caller\r\nTester\r\n"
                        "10\r\n60\r\n1\r\n4\r\n");
    if (HasFatalFailure()) return;

    std::wstring door = wide(windowsPath(VIDLARK_DOOR_BIN));
    std::wstring cmd = L"\"" + door + L"\" \"" + wide(dropfileArgument(drop)) + L"\"";
    std::wstring env = doorEnvironment(dir_.path());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    ASSERT_TRUE(CreateProcessW(door.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                               env.data(), wide(dir_.path()).c_str(), &si, &door_))
        << GetLastError();
    started_ = std::chrono::steady_clock::now();
    CloseHandle(door_.hThread);
    // The door holds its own copy now; ours would keep the connection open after it ends.
    closesocket(doorEnd_);
    doorEnd_ = INVALID_SOCKET;
  }

  void TearDown() override {
    if (door_.hProcess) {
      if (WaitForSingleObject(door_.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(door_.hProcess, 99);
      WaitForSingleObject(door_.hProcess, INFINITE);
      CloseHandle(door_.hProcess);
    }
    if (doorEnd_ != INVALID_SOCKET) closesocket(doorEnd_);
    terminal_.reset();
    if (winsockUp_) WSACleanup();
  }

  // Answers the start-up probe's DA1 (its last query) as a VT340 would and
  // waits for the idle TV; the other queries go unanswered.
  void reachPrompt() {
    auto probe = terminal_->waitFor("\033[<c\033[5n\033[c", 120s);
    ASSERT_TRUE(probe) << log() << terminal_->output();
    std::cout << "[ socket  ] process start to the first probe: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count()
              << " ms\n";
    terminal_->type("\033[?63;1;2;4;6c");
    ASSERT_TRUE(terminal_->waitFor("NO SIGNAL", 60s, *probe)) << log() << terminal_->output();
    ASSERT_TRUE(terminal_->waitFor("SEARCH / URL", 60s, *probe)) << log();
  }

  /// The door's exit status once it has ended.
  std::optional<DWORD> exitStatus(std::chrono::seconds limit) {
    if (WaitForSingleObject(door_.hProcess, static_cast<DWORD>(limit.count() * 1000)) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(door_.hProcess, &code);
    return code;
  }

  /// Where the dropfile is, below the test's directory, one element each.
  virtual std::vector<std::string> nodeDirectory() const { return {}; }
  /// The argument that names the dropfile.
  virtual std::string dropfileArgument(const std::string& path) const { return "-D" + path; }

  static void writeWide(const std::string& path, const std::string& content) {
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path << " " << GetLastError();
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &n, nullptr));
    EXPECT_EQ(n, content.size());
    CloseHandle(h);
  }

  std::string log() const { return platform::readFile(dir_.file("vidlark.log")).value_or("(no log)"); }
  std::string bin() const { return dir_.file(".local\\bin"); }
  std::string calls() const { return platform::readFile(bin() + "\\calls.txt").value_or(""); }

  testing::TempDir dir_;
  bool winsockUp_ = false;
  SOCKET doorEnd_ = INVALID_SOCKET;
  std::string handle_;
  std::unique_ptr<Terminal> terminal_;
  PROCESS_INFORMATION door_{};
  std::chrono::steady_clock::time_point started_;
};

TEST_F(SocketDoor, SearchListAndQuitOverTheInheritedSocket) {
  reachPrompt();
  terminal_->type("lofi cats\r");
  auto guide = terminal_->waitFor("CHANNEL GUIDE", 60s);
  ASSERT_TRUE(guide) << log() << calls();
  EXPECT_TRUE(terminal_->waitFor("First hit", 10s, *guide));
  EXPECT_TRUE(terminal_->waitFor("Second hit", 10s, *guide));
  terminal_->type("q");
  auto back = terminal_->waitFor("SEARCH / URL", 60s, *guide);
  ASSERT_TRUE(back) << log();
  terminal_->type("q\r");

  auto status = exitStatus(60s);
  ASSERT_TRUE(status) << "the door did not end\n" << log();
  EXPECT_EQ(*status, 0u);
  // The orderly end reaches the caller: mouse reporting off, then the screen restored.
  EXPECT_TRUE(terminal_->waitFor("\033[?1006l\033[?1000l\033[0m\033[?25h\033[?7h\033[25;1H\r\n", 30s, *back))
      << terminal_->output().substr(*back);

  EXPECT_NE(calls().find("ytsearch10:lofi cats\n"), std::string::npos) << calls();
  std::string l = log();
  EXPECT_NE(l.find("WSAStartup ok: ver=0x0202"), std::string::npos) << l;
  EXPECT_NE(l.find("windows transport: dropfile fields commType=2 socketFD=" + handle_ +
                   " baud=38400 bbsID=\"Wine BBS 1.0\" userRec=7 realName=\"Real Caller\" handle=\"Tester\" sec=10 "
                   "time=60m emu=1 node=4"),
            std::string::npos)
      << l;
  EXPECT_NE(l.find("windows transport: using DOOR32.SYS socket handle " + handle_ +
                   " (Winsock recv/send + WSAEWOULDBLOCK retry armed)"),
            std::string::npos)
      << l;
  // Which calls served the socket is the system's choice; either way is logged.
  std::cout << "[ socket  ] reads by " << (l.find("switching to Winsock recv()") != std::string::npos ? "WSARecv" : "ReadFile")
            << ", writes by " << (l.find("switching to Winsock send()") != std::string::npos ? "WSASend" : "WriteFile")
            << "\n";
}

TEST_F(SocketDoor, CallerHangingUpEndsTheDoor) {
  reachPrompt();
  terminal_->hangUp();
  auto status = exitStatus(60s);
  ASSERT_TRUE(status) << "the door did not end\n" << log();
  EXPECT_EQ(*status, 0u);
  EXPECT_NE(log().find("winSocket Read: WSARecv returned 0 bytes (EOF - peer closed)"), std::string::npos) << log();
}

// A window-size report, keep-alive NOPs and option answers arrive mid-line,
// one report split across two sends: none of their bytes is typed (80
// columns, 0x50, would be a "P").
TEST_F(SocketDoor, TelnetCommandsAtThePromptTypeNothing) {
  reachPrompt();
  const std::string iac = "\xff";
  terminal_->type(iac + "\xfa\x1f" + std::string(1, '\0'));
  terminal_->type(std::string("P\0\x19", 3) + iac + "\xf0");
  terminal_->type("lofi" + iac + "\xf1 cats" + iac + "\xfd\x01" + iac + "\xfb\x18\r\n");
  auto guide = terminal_->waitFor("CHANNEL GUIDE", 60s);
  ASSERT_TRUE(guide) << log() << calls();
  EXPECT_NE(calls().find("ytsearch10:lofi cats\n"), std::string::npos) << calls();
  terminal_->type("q");
  auto back = terminal_->waitFor("SEARCH / URL", 60s, *guide);
  ASSERT_TRUE(back) << log();
  terminal_->type("q\r\n");
  auto status = exitStatus(60s);
  ASSERT_TRUE(status) << "the door did not end\n" << log();
  EXPECT_EQ(*status, 0u);
  std::string l = log();
  EXPECT_NE(l.find("telnet: removed IAC SB 31 from the caller's input"), std::string::npos) << l;
  EXPECT_NE(l.find("telnet: removed IAC NOP from the caller's input"), std::string::npos) << l;
  EXPECT_NE(l.find("telnet: removed IAC DO 1 from the caller's input"), std::string::npos) << l;
}

// A node directory outside the ANSI code page, named by -D and as a bare
// argument: the caller's dropfile is read (their handle on the TV, the
// socket it names carries the session) instead of a GUEST on the console.
struct NodeCase {
  const char* name;
  std::vector<std::string> dirs;
  bool dashD;
};
void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.name; }

class NonAsciiNodeDoor : public SocketDoor, public ::testing::WithParamInterface<NodeCase> {
 protected:
  std::vector<std::string> nodeDirectory() const override { return GetParam().dirs; }
  std::string dropfileArgument(const std::string& path) const override {
    return GetParam().dashD ? "-D" + path : path;
  }
};

TEST_P(NonAsciiNodeDoor, ReadsTheDropfile) {
  reachPrompt();
  EXPECT_TRUE(terminal_->waitFor("SIGNED ON: \033[93mTester", 30s)) << terminal_->output();
  std::string l = log();
  EXPECT_NE(l.find("DOOR32.SYS: handle=\"Tester\""), std::string::npos) << l;
  terminal_->type("q\r");
  auto status = exitStatus(60s);
  ASSERT_TRUE(status) << "the door did not end\n" << log();
  EXPECT_EQ(*status, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, NonAsciiNodeDoor,
    ::testing::Values(NodeCase{"LatinDashD", {"Knoten", "J\xc3\xbcrgen"}, true},
                      NodeCase{"LatinBare", {"Knoten", "J\xc3\xbcrgen"}, false},
                      // Cyrillic has no form in code page 1252; a space makes the argument quoted.
                      NodeCase{"CyrillicWithSpaceBare", {"\xd0\xa3\xd0\xb7\xd0\xb5\xd0\xbb 2"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vidlark
