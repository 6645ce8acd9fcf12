// Hostile text against the built door on a pty. A tool's standard error full
// of control sequences (from a stand-in yt-dlp, and from the real yt-dlp
// against a loopback server whose reason phrase carries them) reaches the
// caller's screen only as printable text, and the log stays one clean line
// per event and bounded, also with two doors appending across a rotation.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>

#include "base/text.h"
#include "e2e/pty_session.h"
#include "platform/file.h"
#include "platform/log.h"
#include "test_util.h"

namespace vidlark {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each piece follows its marker in the stand-in's standard error.
const struct {
  const char* marker;
  std::string bytes;
} kHostile[] = {
    {"<osc>", "\033]0;owned\007"},
    {"<osc-st>", "\033]2;owned\033\\"},
    {"<csi>", "\033[2J\033[H\033[?25l"},
    {"<dcs>", "\033P0;0;8q\"1;1;80;20#0;2;100;0;0#0!80~-!80~\033\\"},
    {"<c1>", "\xc2\x9b" "2J"},
    {"<c1-osc>", "\xc2\x9d" "0;owned\xc2\x9c"},
    {"<raw-c1>", "\x9b" "31m"},
    {"<reset>", "\033c"},
    {"<cr>", "\r"},
    {"<lf>", "\n"},
    {"<del>", "\x7f"},
};

const std::regex kOwnSequence("^\033\\[[0-9;]*[mHK]");
const std::regex kStamped("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6} .*");

// The text with the door's own colour and cursor sequences taken out; a
// failure for any other control byte or byte outside ASCII but glyph.
std::string printableOrFail(const std::string& text, const std::string& what, char glyph = ' ') {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::smatch m;
    std::string rest = text.substr(i, 32);
    if (text[i] == '\033' && std::regex_search(rest, m, kOwnSequence)) {
      i += static_cast<std::size_t>(m.length(0));
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    EXPECT_TRUE((c >= 0x20 && c < 0x7f) || text[i] == glyph) << what << ": byte " << int(c) << " at " << i << " in " << quote(text);
    out += text[i++];
  }
  return out;
}

// Every line of a log file starts with a time stamp and holds no control byte.
void expectCleanLog(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto l : split(text, '\n')) {
    if (l.empty()) continue;
    ++n;
    std::string s(l);
    EXPECT_TRUE(std::regex_match(s, kStamped)) << what << ": " << quote(s);
    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
        << what << ": " << quote(s);
  }
  EXPECT_TRUE(text.empty() || text.back() == '\n') << what;
}

std::size_t countOf(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

class HostileTextEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string hostile;
    for (const auto& h : kHostile) hostile += std::string(" ") + h.marker + " " + h.bytes;
    home_.write("hostile.txt", hostile + "\r\n");
  }

  // The stand-in yt-dlp: every search and download fails with the hostile
  // text after the URL it was given (as yt-dlp names it); a title lookup
  // fails too, except for a URL holding "okay".
  void installStandIn() {
    fs::create_directories(home_.file(".local/bin"));
    std::string script = home_.file(".local/bin/yt-dlp");
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for a; do last=$a; done\n"
                          << "case \" $* \" in\n"
                          << "  *' --version '*) echo 2099.01.01; exit 0 ;;\n"
                          << "  *' --skip-download '*) case \"$last\" in *okay*) echo 'A Title'; exit 0 ;; esac ;;\n"
                          << "esac\n"
                          << "printf 'ERROR: %s:' \"$last\" >&2\n"
                          << "cat '" << home_.file("hostile.txt") << "' >&2\n"
                          << "exit 1\n";
    fs::permissions(script, fs::perms::owner_all);
  }

  void writeLibrary(const std::string& url) {
    std::ofstream(home_.file("streams.json")) << "[{\"title\": \"evil\", \"url\": \"" << url << "\"}]";
  }

  std::unique_ptr<testing::PtySession> start(std::vector<std::string> env = {}) {
    std::string drop = home_.write("door32.sys", "0\n0\n38400\nBBS\n1\nReal\nCaller\n100\n60\n1\n2\n");
    env.insert(env.end(), {"HOME=" + home_.path(), "DOOR32=" + drop, "VIDLARK_SKIP_PROBE=1",
                           "VIDLARK_LIBRARY_PATH=" + home_.file("streams.json")});
    auto door = std::make_unique<testing::PtySession>(std::vector<std::string>{}, env);
    EXPECT_TRUE(door->waitFor("SEARCH / URL", 60s));
    return door;
  }

  // The notice after offset from, from its ERROR to its status prompt, with
  // the door's own sequences taken out; the notice is then closed.
  static std::string noticeText(testing::PtySession& door, std::size_t from, const std::string& what,
                                std::chrono::seconds within = 120s) {
    auto start = door.waitFor("\033[5;11HERROR", within, from);
    EXPECT_TRUE(start) << what << "\n" << door.log();
    if (!start) return "";
    auto end = door.waitFor("press ENTER to continue", 30s, *start);
    EXPECT_TRUE(end) << what;
    if (!end) return "";
    std::string text = printableOrFail(door.output().substr(*start, *end - *start), what);
    std::size_t back = door.output().size();
    door.write("\r");
    EXPECT_TRUE(door.waitFor("SEARCH / URL", 60s, back)) << what;
    return text;
  }

  // The notice shows the tool's one error line: every marker up to the first
  // line break in the hostile text, and none after it.
  static void expectAllMarkers(const std::string& text, const std::string& what) {
    bool broken = false;
    for (const auto& h : kHostile) {
      EXPECT_EQ(contains(text, h.marker), !broken) << what << ": " << h.marker << " in " << text;
      broken = broken || h.bytes.find_first_of("\r\n") != std::string::npos;
    }
  }

  static void quit(testing::PtySession& door) {
    door.write("q\r");
    auto st = door.waitExit(60s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, 0);
  }

  testing::TempDir home_;
};

TEST_F(HostileTextEndToEnd, EveryToolErrorPathShowsOnlyPrintableText) {
  installStandIn();
  writeLibrary("https://e.com/\\u001b]0;owned\\u0007\\u001b[2Jlib");
  auto door = start();

  std::size_t from = door->output().size();
  door->write("cats\r");
  expectAllMarkers(noticeText(*door, from, "search"), "search");

  from = door->output().size();
  door->write("https://e.com/typed\r");
  std::string text = noticeText(*door, from, "title lookup on play");
  expectAllMarkers(text, "title lookup on play");
  // yt-dlp's ERROR tag goes: the notice says ERROR itself.
  EXPECT_TRUE(contains(text, "ERRORhttps://e.com/typed:")) << text;

  from = door->output().size();
  door->write("l\r");
  ASSERT_TRUE(door->waitFor("evil", 30s, from));
  from = door->output().size();
  door->write("1");
  text = noticeText(*door, from, "library entry with controls in its URL");
  expectAllMarkers(text, "library entry");
  EXPECT_TRUE(contains(text, "ERRORhttps://e.com/lib:")) << text;

  from = door->output().size();
  door->write("a\r");
  ASSERT_TRUE(door->waitFor("ADD: paste URL or video ID", 30s, from));
  door->write("https://e.com/added\r");
  expectAllMarkers(noticeText(*door, from, "title lookup on add"), "add");

  from = door->output().size();
  door->write("e\r");
  ASSERT_TRUE(door->waitFor("evil", 30s, from));
  door->write("1");
  ASSERT_TRUE(door->waitFor("[D]elete [R]ename [U]RL, else=cancel", 30s, from));
  door->write("u\r");
  ASSERT_TRUE(door->waitFor("NEW URL or video ID", 30s, from));
  from = door->output().size();
  door->write("https://e.com/v3\r");
  auto flash = door->waitFor("\033[91merror: ", 60s, from);
  ASSERT_TRUE(flash) << door->log();
  // The flashed text runs to the next sequence after its colour.
  auto flashEnd = door->waitFor("\033", 10s, *flash + 5);
  ASSERT_TRUE(flashEnd) << quote(door->output(*flash));
  EXPECT_EQ(printableOrFail(door->output().substr(*flash, *flashEnd - *flash), "title lookup on re-point", '\257'),
            "error: https://e.com/v3: <osc> <osc-st> <csi> \257");
  ASSERT_TRUE(door->waitFor("SEARCH / URL", 60s, *flashEnd));

  // Five downloads fail, with pauses between them.
  from = door->output().size();
  door->write("https://e.com/okay\r");
  expectAllMarkers(noticeText(*door, from, "player error", 240s), "player error");

  quit(*door);
  expectCleanLog(door->log(), "log");
  EXPECT_TRUE(contains(door->log(), "search failed: exit status 1 :: \"ERROR: ytsearch10:cats: <osc> \\x1b]0;owned"))
      << door->log();
}

// A loopback server that answers every request 404 with a reason phrase
// holding a screen erase and a window title.
class HostileServer {
 public:
  HostileServer() {
    std::string script = dir_.write("server.py",
                                    "import http.server\n"
                                    "class H(http.server.BaseHTTPRequestHandler):\n"
                                    "    def do_GET(self):\n"
                                    "        self.send_response(404, '\\033[2J\\033]0;owned\\007Gone\\033P0;0;8q#0!80~\\033\\\\')\n"
                                    "        self.send_header('Content-Length', '0')\n"
                                    "        self.end_headers()\n"
                                    "    do_HEAD = do_GET\n"
                                    "    def log_message(self, *a): pass\n"
                                    "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
                                    "print(s.server_address[1], flush=True)\n"
                                    "s.serve_forever()\n");
    platform::SpawnOptions o;
    o.argv = {"python3", "-u", script};
    o.stdoutMode = platform::StdoutMode::pipe;
    o.stderrMode = platform::StderrMode::null;
    auto p = platform::Process::start(o);
    if (!p) throw std::runtime_error(p.error().message);
    server_ = *p;
    out_ = std::make_unique<platform::HandleReader>(server_->takeStdout());
    std::string text;
    std::uint8_t buf[64];
    while (text.find('\n') == std::string::npos) {
      auto n = out_->read(buf);
      if (!n) throw std::runtime_error("server did not start: " + text);
      text.append(reinterpret_cast<const char*>(buf), *n);
    }
    port_ = std::stoi(text);
  }
  ~HostileServer() {
    server_->kill();
    server_->wait();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + path; }

 private:
  testing::TempDir dir_;
  std::shared_ptr<platform::Process> server_;
  std::unique_ptr<platform::HandleReader> out_;
  int port_ = 0;
};

TEST_F(HostileTextEndToEnd, RealYtdlpErrorsCarryingTheReasonPhraseArePrintable) {
  HostileServer server;
  writeLibrary(server.url("\\u001b]0;owned\\u0007lib.mpd"));
  auto door = start();  // no stand-in: the door finds the real yt-dlp

  std::size_t from = door->output().size();
  door->write(server.url("typed.mpd") + "\r");
  std::string text = noticeText(*door, from, "typed link");
  EXPECT_TRUE(contains(text, "HTTP Error 404:")) << text;
  EXPECT_TRUE(contains(text, "Gone")) << text;

  from = door->output().size();
  door->write("l\r");
  ASSERT_TRUE(door->waitFor("evil", 30s, from));
  from = door->output().size();
  door->write("1");
  text = noticeText(*door, from, "library entry");
  EXPECT_TRUE(contains(text, "ERROR")) << text;

  quit(*door);
  expectCleanLog(door->log(), "log");
  EXPECT_TRUE(contains(door->log(), "yt-dlp probe failed: ")) << door->log();
}

// A caller types 4 MiB at the prompt, with erases and control sequences: the
// log keeps the session's start, the key lines up to the limit, the error
// after the flood and the closing count, and stays small.
TEST_F(HostileTextEndToEnd, FloodAtThePromptLeavesABoundedLog) {
  installStandIn();
  auto door = start();
  std::string chunk = "abcdefghij\x7f\033[1;5Z";
  std::string flood;
  while (flood.size() < (4u << 20)) flood += chunk;
  auto t0 = std::chrono::steady_clock::now();
  std::size_t from = door->output().size();
  door->write(flood);
  door->write("\r");  // the line so far goes to a search, which fails
  std::string text = noticeText(*door, from, "search after the flood", 300s);
  auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  expectAllMarkers(text, "search after the flood");
  quit(*door);

  std::string log = door->log();
  std::string rotated = platform::readFile(door->tmp().file("vidlark.log.1")).value_or("");
  std::cout << "flood of " << flood.size() << " bytes taken in " << took << " s; log " << log.size()
            << " bytes, rotated " << rotated.size() << " bytes\n";
  EXPECT_LE(log.size() + rotated.size(), 2u * static_cast<std::size_t>(log::kRotateBytes));
  EXPECT_LT(log.size(), 1u << 20) << "key lines stop at the limit";
  expectCleanLog(log, "log");
  EXPECT_TRUE(contains(log, "------- door start pid=" + std::to_string(door->pid())));
  EXPECT_EQ(countOf(log, " readLine: "), static_cast<std::size_t>(log::kKeyLineLimit));
  EXPECT_TRUE(contains(log, strf("log: %d key lines logged; further ones are counted, not logged", log::kKeyLineLimit)));
  auto failed = log.find("search failed: exit status 1 :: \"ERROR: ytsearch10:abcdefghi");
  EXPECT_NE(failed, std::string::npos);
  auto count = log.rfind(" more key lines left out (limit ");
  EXPECT_NE(count, std::string::npos);
  EXPECT_GT(count, failed) << "the count closes the session";
}

// Two doors append to one log while it passes the rotation size: it is moved
// aside once, both follow to the new file, and no line is lost or torn.
TEST_F(HostileTextEndToEnd, TwoDoorsAppendAcrossARotation) {
  installStandIn();
  testing::TempDir shared;
  const std::string logPath = shared.file("vidlark.log");
  {
    std::ofstream f(logPath, std::ios::binary);
    std::string pad(100, 'p');
    for (int i = 0; static_cast<std::int64_t>(f.tellp()) < log::kRotateBytes - 30000; ++i)
      f << log::stamp(0) << "prefill " << i << " " << pad << "\n";
  }
  auto a = start({"TMPDIR=" + shared.path()});
  auto b = start({"TMPDIR=" + shared.path()});
  const int perDoor = 2000;
  for (int k = 0; k < perDoor / 100; ++k) {
    a->write(std::string(100, 'a'));
    b->write(std::string(100, 'b'));
  }
  auto both = [&] { return platform::readFile(logPath + ".1").value_or("") + platform::readFile(logPath).value_or(""); };
  const std::string aLine = "readLine: byte=0x61 ('a')", bLine = "readLine: byte=0x62 ('b')";
  auto until = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < until &&
         (countOf(both(), aLine) < perDoor || countOf(both(), bLine) < perDoor))
    std::this_thread::sleep_for(50ms);
  a->write("\x03");
  b->write("\x03");
  ASSERT_TRUE(a->waitExit(60s));
  ASSERT_TRUE(b->waitExit(60s));

  std::string older = platform::readFile(logPath + ".1").value_or("");
  std::string newer = platform::readFile(logPath).value_or("");
  EXPECT_TRUE(older.starts_with(log::stamp(0) + "prefill 0 ")) << "moved aside once, not twice";
  EXPECT_EQ(countOf(older + newer, aLine), static_cast<std::size_t>(perDoor));
  EXPECT_EQ(countOf(older + newer, bLine), static_cast<std::size_t>(perDoor));
  EXPECT_TRUE(contains(newer, aLine) && contains(newer, bLine)) << "both doors write to the new file";
  EXPECT_TRUE(contains(older + newer, "------- door start pid=" + std::to_string(a->pid())));
  EXPECT_TRUE(contains(older + newer, "------- door start pid=" + std::to_string(b->pid())));
  EXPECT_LE(older.size(), static_cast<std::size_t>(log::kRotateBytes) + 1024);
  EXPECT_LE(newer.size(), static_cast<std::size_t>(log::kRotateBytes));
  expectCleanLog(older, "vidlark.log.1");
  expectCleanLog(newer, "vidlark.log");
}

}  // namespace
}  // namespace vidlark
