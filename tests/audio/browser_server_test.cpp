#include "audio/browser_server.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <future>
#include <iostream>
#include <regex>
#include <set>

#include "audio/asio.h"
#include "audio/duration_text.h"
#include "audio/token_registry.h"
#include "audio_test_tools.h"
#include "platform/log.h"
#include "proc/registry.h"
#include "term/playback_control.h"
#ifndef _WIN32
#include "e2e/process_table.h"
#endif

namespace vidlark::audio {
namespace {

using namespace std::chrono_literals;
using namespace testtools;
namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

constexpr const char* kURL = "https://video.example/watch?v=abcdefghijk";

TEST(AudioDurationTextTest, Table) {
  using std::chrono::nanoseconds;
  const struct {
    long long ns;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1'000, "1\xc2\xb5s"},
      {1'500, "1.5\xc2\xb5s"},
      {1'000'000, "1ms"},
      {2'345'678, "2.345678ms"},
      {1'000'000'000, "1s"},
      {83'456'789'000, "1m23.456789s"},
      {3'600'000'000'000, "1h0m0s"},
      {7'325'000'000'001, "2h2m5.000000001s"},
      {-1'500'000'000, "-1.5s"},
      {-5, "-5ns"},
  };
  for (const auto& c : cases) EXPECT_EQ(durationText(nanoseconds(c.ns)), c.want) << c.ns;
}

TEST(AudioBrowserArgsTest, SeekOnlyAfterTimeHasPassed) {
  const std::vector<std::string> head = {"-hide_banner", "-loglevel", "error", "-i", "pipe:0", "-vn"};
  const std::vector<std::string> tail = {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3", "pipe:1"};
  const struct {
    std::chrono::nanoseconds elapsed;
    const char* seek;  // nullptr: no "-ss"
  } cases[] = {
      {0ns, nullptr},
      {-3s, nullptr},
      {83'456'700'000ns, "83.457"},
      {2'000'400'000ns, "2.000"},
      {1ns, "0.000"},
      {90min, "5400.000"},
  };
  for (const auto& c : cases) {
    auto want = head;
    if (c.seek) want.insert(want.end(), {"-ss", c.seek});
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(browserFfmpegArgs(c.elapsed), want) << c.elapsed.count();
  }
  EXPECT_EQ(browserYtdlpArgs(kURL), (std::vector<std::string>{"--no-warnings", "--quiet", "-f", "ba/b", "-o", "-", kURL}));
  // A stretch after a pause or a seek: the download starts at the position,
  // and its frames follow others without a header of their own.
  EXPECT_EQ(browserYtdlpArgs(kURL, 83.46),
            (std::vector<std::string>{"--no-warnings", "--quiet", "-f", "ba/b", "--ffmpeg-location", proc::ffmpegPath(),
                                      "--download-sections", "*83.5-86400", "--downloader-args",
                                      "ffmpeg_o:-f matroska", "-o", "-", kURL}));
  auto continued = head;
  continued.insert(continued.end(), tail.begin(), tail.end() - 1);
  continued.insert(continued.end(), {"-id3v2_version", "0", "-write_xing", "0", "pipe:1"});
  EXPECT_EQ(browserFfmpegArgs(0ns, true), continued);
}

// 64 random bits: every digit position takes every value, and no two of a
// few thousand tokens are equal.
TEST(AudioTokenTest, TokensAreSixteenLowercaseHexDigitsAndDiffer) {
  static const std::regex hex16("[0-9a-f]{16}");
  std::set<std::string> seen;
  std::vector<std::set<char>> digitsAt(kTokenDigits);
  for (int i = 0; i < 4000; ++i) {
    auto t = genToken();
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_TRUE(std::regex_match(*t, hex16)) << *t;
    seen.insert(*t);
    for (std::size_t k = 0; k < kTokenDigits; ++k) digitsAt[k].insert((*t)[k]);
  }
  EXPECT_EQ(seen.size(), 4000u);
  // A position stuck at one value in 4000 draws (16 equally likely ones)
  // would mean fewer random bits than the token has digits for.
  for (std::size_t k = 0; k < kTokenDigits; ++k) EXPECT_EQ(digitsAt[k].size(), 16u) << "digit " << k;
}

TEST(AudioTokenTest, RegisteredTokensLookUpExactly) {
  auto before = std::chrono::steady_clock::now();
  auto a = registerAudio("https://video.example/a");
  auto b = registerAudio("https://video.example/b");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  auto ea = lookupAudio(*a);
  ASSERT_TRUE(ea);
  EXPECT_EQ(ea->ytURL, "https://video.example/a");
  EXPECT_GE(ea->startedAt, before);
  EXPECT_LE(ea->startedAt, std::chrono::steady_clock::now());
  EXPECT_EQ(lookupAudio(*b)->ytURL, "https://video.example/b");
  EXPECT_FALSE(lookupAudio(""));
  EXPECT_FALSE(lookupAudio(a->substr(1)));
  EXPECT_FALSE(lookupAudio(*a + "0"));
}

struct Reply {
  unsigned status = 0;
  std::string contentType, cacheControl, body;
  bool chunked = false;
};

// A browser: one keep-alive connection to the server on 127.0.0.1.
class Client {
 public:
  /// from: the loopback address the connection comes from. smallBuffer: a
  /// small receive buffer, which a browser that stops reading soon fills.
  explicit Client(int port, const std::string& from = "127.0.0.1", bool smallBuffer = false) : socket_(ctx_) {
    boost::system::error_code ec;
    socket_.open(tcp::v4(), ec);
    if (!ec && smallBuffer) socket_.set_option(net::socket_base::receive_buffer_size(4096), ec);
    if (!ec) socket_.bind({net::ip::make_address(from), 0}, ec);
    if (!ec) socket_.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    EXPECT_FALSE(ec) << from << ": " << ec.message();
  }
  Reply get(const std::string& target) {
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "localhost");
    boost::system::error_code ec;
    http::write(socket_, req, ec);
    EXPECT_FALSE(ec) << ec.message();
    http::response_parser<http::string_body> p;
    p.body_limit(64 << 20);
    http::read(socket_, buf_, p, ec);
    EXPECT_FALSE(ec) << target << ": " << ec.message();
    auto& res = p.get();
    return {res.result_int(), std::string(res[http::field::content_type]), std::string(res[http::field::cache_control]),
            res.body(), p.chunked()};
  }
  /// Sends a request and reads at least n bytes of the raw answer.
  std::string startReading(const std::string& target, std::size_t n) {
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    net::write(socket_, net::buffer(req));
    std::string got;
    char buf[4096];
    boost::system::error_code ec;
    while (got.size() < n && !ec) got.append(buf, socket_.read_some(net::buffer(buf), ec));
    return got;
  }
  void send(const std::string& text) {
    boost::system::error_code ec;
    net::write(socket_, net::buffer(text), ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  /// Reads at least n more bytes of an answer in progress.
  std::string readMore(std::size_t n) {
    std::string got;
    char buf[4096];
    boost::system::error_code ec;
    while (got.size() < n && !ec) got.append(buf, socket_.read_some(net::buffer(buf), ec));
    return got;
  }
  /// Sends raw request text and reads until the server closes. A server that
  /// closes in the middle of the request ends the writing, not the test.
  std::string exchange(const std::string& request) {
    boost::system::error_code ec;
    net::write(socket_, net::buffer(request), ec);
    ec = {};
    std::string got;
    char buf[4096];
    while (!ec) got.append(buf, socket_.read_some(net::buffer(buf), ec));
    return got;
  }
  void close() {
    boost::system::error_code ec;
    socket_.close(ec);
  }
  /// Reads and throws away what arrives until the server closes; how long
  /// that took, or nullopt when the connection is still open after limit.
  std::optional<std::chrono::steady_clock::duration> drainUntilClosed(std::chrono::steady_clock::duration limit) {
    const auto start = std::chrono::steady_clock::now();
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);
    char buf[16384];
    while (std::chrono::steady_clock::now() - start < limit) {
      socket_.read_some(net::buffer(buf), ec);
      if (ec == net::error::would_block || ec == net::error::try_again) std::this_thread::sleep_for(5ms);
      else if (ec) return std::chrono::steady_clock::now() - start;
    }
    return std::nullopt;
  }
  /// Whether the server has closed the connection, without waiting (what
  /// already arrived is read and thrown away).
  bool closedByServer() { return drainUntilClosed(50ms).has_value(); }

 private:
  net::io_context ctx_;
  tcp::socket socket_;
  boost::beast::flat_buffer buf_;
};

class AudioServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = AudioServer::listen("0");
    ASSERT_TRUE(s) << s.error().message;
    server = std::move(*s);
    baseline = proc::activeCmdCount();
  }
  std::string token(const std::string& url = kURL) {
    auto t = registerAudio(url);
    EXPECT_TRUE(t);
    return t ? *t : "";
  }
  int countLog(const std::string& line) const {
    int n = 0;
    for (const auto& l : log.lines()) n += l == line;
    return n;
  }
  /// The "audio stream start" line for token, or "".
  std::string startLine(const std::string& tok) const {
    for (const auto& l : log.lines())
      if (l.starts_with("audio stream start: token=" + tok + " ")) return l;
    return "";
  }

  testing::LogCapture log;
  StandInTools tools;
  testing::TempDir media;
  std::unique_ptr<AudioServer> server;
  std::size_t baseline = 0;
};

TEST_F(AudioServerTest, UnknownPathsAndTokensGet404) {
  const std::string tok = token();
  std::string upper = tok;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == tok) upper = "ABCDEF12";  // all digits: any upper-case token is unregistered
  Client c(server->port());  // all on one connection: 404s keep it alive
  for (const std::string& target : std::vector<std::string>{"/a/", "/a/00000000x", "/a/" + upper, "/a/" + tok + "/x", "/", "/a", "/b/" + tok,
                             "/A/" + tok, "/favicon.ico"}) {
    Reply r = c.get(target);
    EXPECT_EQ(r.status, 404u) << target;
    EXPECT_EQ(r.body, "404 page not found\n") << target;
    EXPECT_EQ(r.contentType, "text/plain; charset=utf-8") << target;
  }
  EXPECT_EQ(tools.ytdlpRuns(), 0);
  EXPECT_EQ(startLine(tok), "");
}

// HEAD gets the head a GET would get and no body, so the next answer on the
// same connection starts right after it. No tool runs for it.
TEST_F(AudioServerTest, HeadGetsTheHeadAndNoBody) {
  const std::string tok = token();
  const struct {
    std::string request;
    std::string start;
    std::vector<std::string> fields;  // each in the head
  } cases[] = {
      {"HEAD /a/" + tok + " HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\n",
       {"Content-Type: audio/mpeg\r\n", "Cache-Control: no-cache\r\n", "Transfer-Encoding: chunked\r\n"}},
      {"HEAD /a/" + tok + "?t=1 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK\r\n",
       {"Content-Type: audio/mpeg\r\n"}},
      {"HEAD /a/00000000 HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\n",
       {"Content-Length: 19\r\n", "Content-Type: text/plain; charset=utf-8\r\n"}},
      {"HEAD /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found\r\n", {"Content-Length: 19\r\n"}},
  };
  const std::string next = "GET /after HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  for (const auto& c : cases) {
    // Both requests at once: the second answer must follow the first head.
    std::string got = Client(server->port()).exchange(c.request + next);
    auto headEnd = got.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << got;
    const std::string head = got.substr(0, headEnd + 4), rest = got.substr(headEnd + 4);
    EXPECT_TRUE(head.starts_with(c.start)) << head;
    for (const auto& f : c.fields) EXPECT_NE(head.find(f), std::string::npos) << f << "in\n" << head;
    EXPECT_TRUE(rest.starts_with("HTTP/1.1 404 Not Found\r\n")) << c.request << "then: " << rest.substr(0, 60);
    EXPECT_TRUE(rest.ends_with("\r\n\r\n404 page not found\n")) << rest;
  }
  EXPECT_EQ(tools.ytdlpRuns(), 0);
  EXPECT_EQ(startLine(tok), "");
  EXPECT_EQ(proc::activeCmdCount(), baseline);
}

// Two browsers open the same link at once; each gets its own MP3 stream.
TEST_F(AudioServerTest, RegisteredTokenStreamsMp3) {
  std::string clipFile = media.file("clip.mka");
  makeClip(clipFile, 3);
  tools.ytdlpCats(clipFile);
  const std::string tok = token();
  auto fetch = [&] { return Client(server->port()).get("/a/" + tok + "?from=guide"); };
  auto first = std::async(std::launch::async, fetch);
  auto second = std::async(std::launch::async, fetch);
  for (Reply r : {first.get(), second.get()}) {
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.contentType, "audio/mpeg");
    EXPECT_EQ(r.cacheControl, "no-cache");
    EXPECT_TRUE(r.chunked);
    auto info = probe(media.write("got.mp3", r.body));
    EXPECT_EQ(info["format_name"], "mp3");
    EXPECT_EQ(info["codec_name"], "mp3");
    EXPECT_EQ(info["bit_rate"], "128000");
    EXPECT_NEAR(std::atof(info["duration"].c_str()), 3.0, 0.5);
  }
  EXPECT_EQ(tools.ytdlpRuns(), 2);
  EXPECT_EQ(tools.ytdlpArgs(), browserYtdlpArgs(kURL));
  static const std::regex start(
      "audio stream start: token=[0-9a-f]{16} url=https://video\\.example/watch\\?v=abcdefghijk "
      "elapsed=[0-9.]+(ns|\xc2\xb5s|ms|s) from=127\\.0\\.0\\.1:[0-9]+");
  EXPECT_TRUE(std::regex_match(startLine(tok), start)) << startLine(tok);
  EXPECT_TRUE(eventually([&] { return countLog("audio stream end: token=" + tok) == 2; }));
  EXPECT_EQ(proc::activeCmdCount(), baseline);
}

// A browser that opens the link some seconds after the video started hears
// the rest only: ffmpeg skips what the terminal has already shown.
TEST_F(AudioServerTest, LateRequestSeeksToTheElapsedTime) {
  std::string clipFile = media.file("clip.mka");
  makeClip(clipFile, 8);
  tools.ytdlpCats(clipFile);
  const std::string tok = token();
  std::this_thread::sleep_for(3s);
  Reply r = Client(server->port()).get("/a/" + tok);
  EXPECT_EQ(r.status, 200u);
  auto args = tools.ffmpegArgs();
  auto ss = std::find(args.begin(), args.end(), "-ss");
  ASSERT_NE(ss, args.end());
  ASSERT_NE(ss + 1, args.end());
  double seek = std::atof((ss + 1)->c_str());
  EXPECT_GE(seek, 3.0);
  EXPECT_TRUE(std::regex_match(*(ss + 1), std::regex("[0-9]+\\.[0-9]{3}"))) << *(ss + 1);
  double got = std::atof(probe(media.write("late.mp3", r.body))["duration"].c_str());
  EXPECT_NEAR(got, 8 - seek, 0.5);
  std::smatch m;
  const std::string line = startLine(tok);
  ASSERT_TRUE(std::regex_search(line, m, std::regex(" elapsed=([0-9.]+)s "))) << line;
  EXPECT_NEAR(std::stod(m[1]), seek, 0.0006);
}

// The browser goes away in the middle of an endless stream: the next write
// fails, the tools are killed and the end line is logged.
TEST_F(AudioServerTest, ClosingTheBrowserEndsTheTools) {
  tools.setYtdlpBody("exec '" + realTool("ffmpeg") +
                     "' -hide_banner -loglevel error -re -f lavfi -i sine=frequency=440 -c:a pcm_s16le -f matroska -");
  const std::string tok = token();
  Client c(server->port());
  std::string got = c.startReading("/a/" + tok, 8192);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got.substr(0, 40);
  EXPECT_NE(got.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_EQ(proc::activeCmdCount(), baseline + 2);
  c.close();
  EXPECT_TRUE(eventually([&] { return countLog("audio stream end: token=" + tok) == 1; }));
  EXPECT_EQ(proc::activeCmdCount(), baseline);
  EXPECT_TRUE(eventually([&] { return processGone(tools.ytdlpPid()); }));
}

// HTTP/1.0 has no chunked coding: the body runs until the connection closes.
TEST_F(AudioServerTest, Http10GetsAPlainBodyEndedByClose) {
  std::string clipFile = media.file("clip.mka");
  makeClip(clipFile, 2);
  tools.ytdlpCats(clipFile);
  const std::string tok = token();
  std::string got = Client(server->port()).exchange("GET /a/" + tok + " HTTP/1.0\r\n\r\n");
  auto headEnd = got.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  std::string head = got.substr(0, headEnd + 2);
  EXPECT_TRUE(head.starts_with("HTTP/1.0 200 OK\r\n")) << head;
  EXPECT_NE(head.find("Content-Type: audio/mpeg\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
  auto info = probe(media.write("old.mp3", got.substr(headEnd + 4)));
  EXPECT_EQ(info["codec_name"], "mp3");
  EXPECT_NEAR(std::atof(info["duration"].c_str()), 2.0, 0.5);
}

TEST_F(AudioServerTest, ToolsThatCannotStartGive500) {
  const std::string missing = tools.dir().file("missing");
  const struct {
    std::string ytdlp, ffmpeg, bodyStart;
  } cases[] = {
      {missing, tools.ffmpegPath(), "yt-dlp: " + missing + ": "},
      {tools.ytdlpPath(), missing, "ffmpeg: " + missing + ": "},
  };
  Client c(server->port());
  for (const auto& k : cases) {
    proc::setToolPaths(k.ytdlp, k.ffmpeg);
    const std::string tok = token();
    Reply r = c.get("/a/" + tok);
    EXPECT_EQ(r.status, 500u);
    EXPECT_TRUE(r.body.starts_with(k.bodyStart)) << r.body;
    EXPECT_TRUE(r.body.ends_with("\n")) << r.body;
    EXPECT_NE(startLine(tok), "");
    EXPECT_EQ(countLog("audio stream end: token=" + tok), 0);
  }
  proc::setToolPaths(tools.ytdlpPath(), tools.ffmpegPath());
  EXPECT_EQ(proc::activeCmdCount(), baseline);
}

TEST_F(AudioServerTest, RealYtdlpOverLocalDash) {
  DashServer dash(4);
  proc::setToolPaths(realTool("yt-dlp"), tools.ffmpegPath());
  const std::string tok = token(dash.url());
  Reply r = Client(server->port()).get("/a/" + tok);
  EXPECT_EQ(r.status, 200u);
  auto info = probe(media.write("dash.mp3", r.body));
  EXPECT_EQ(info["codec_name"], "mp3") << ::testing::PrintToString(log.lines());
  EXPECT_GT(std::atof(info["duration"].c_str()), 1.0);
  EXPECT_TRUE(eventually([&] { return countLog("audio stream end: token=" + tok) == 1; }));
}

// Strangers on the network cannot make one door run unbounded numbers of
// tools or threads.
class AudioServerLimitsTest : public AudioServerTest {
 protected:
  void endlessSound() {
    tools.setYtdlpBody("exec '" + realTool("ffmpeg") +
                       "' -hide_banner -loglevel error -re -f lavfi -i sine=frequency=440 -c:a pcm_s16le -f matroska -");
  }
};

TEST_F(AudioServerLimitsTest, FifthStreamGets503UntilOneEnds) {
  endlessSound();
  const std::string tok = token();
  std::vector<std::unique_ptr<Client>> streams;
  for (int i = 0; i < 4; ++i) {
    streams.push_back(std::make_unique<Client>(server->port()));
    EXPECT_TRUE(streams.back()->startReading("/a/" + tok, 4096).starts_with("HTTP/1.1 200 OK\r\n")) << i;
  }
  EXPECT_EQ(proc::activeCmdCount(), baseline + 8);
  Reply busy = Client(server->port()).get("/a/" + tok);
  EXPECT_EQ(busy.status, 503u);
  EXPECT_EQ(busy.body, "503 too busy, sorry\n");
  EXPECT_EQ(proc::activeCmdCount(), baseline + 8) << "no tools for a refused stream";
  // Unknown tokens still get their 404, not a 503.
  EXPECT_EQ(Client(server->port()).get("/a/00000000").status, 404u);

  streams[0]->close();
  EXPECT_TRUE(eventually([&] { return countLog("audio stream end: token=" + tok) == 1; }));
  Client again(server->port());
  EXPECT_TRUE(again.startReading("/a/" + tok, 4096).starts_with("HTTP/1.1 200 OK\r\n"));
  again.close();
  streams.clear();
  EXPECT_TRUE(eventually([&] { return countLog("audio stream end: token=" + tok) == 5; }));
  EXPECT_EQ(proc::activeCmdCount(), baseline);
}

// Connections waiting for a request are bounded per address (the oldest
// makes room for a newcomer) and closed when no whole head comes in time.
TEST_F(AudioServerLimitsTest, WaitingConnectionsAreBoundedAndTimedOut) {
  setAudioRequestTimeout(60s);
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 12; ++i) silent.push_back(std::make_unique<Client>(server->port()));
  // Eight from one address wait; the four oldest are closed at once.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(silent[i]->drainUntilClosed(30s)) << i;
  for (int i = 4; i < 12; ++i) EXPECT_FALSE(silent[i]->closedByServer()) << i;

  setAudioRequestTimeout(1500ms);
  // A head that never ends counts as silence.
  Client partial(server->port(), "127.0.0.2");
  partial.send("GET /a/00000000 HTTP/1.1\r\nHost: x\r\n");
  Client quiet(server->port(), "127.0.0.3");
  for (Client* c : {&partial, &quiet}) EXPECT_TRUE(c->drainUntilClosed(30s));
  // And the server goes on answering.
  EXPECT_EQ(Client(server->port(), "127.0.0.4").get("/nothing").status, 404u);
  setAudioRequestTimeout(5000ms);
}

// Idle connections, however many and from whatever addresses, never keep a
// browser with the link from its stream: a newcomer takes the place of the
// least recently active waiting connection of the address holding the most.
TEST_F(AudioServerLimitsTest, IdleConnectionsNeverKeepTheLinkFromItsStream) {
  setAudioRequestTimeout(60s);  // nothing here waits for the deadline
  endlessSound();
  const std::string tok = token();
  std::vector<std::unique_ptr<Client>> same, others;
  for (int i = 0; i < 40; ++i) same.push_back(std::make_unique<Client>(server->port()));
  for (int a = 2; a <= 5; ++a)
    for (int i = 0; i < 8; ++i) others.push_back(std::make_unique<Client>(server->port(), strf("127.0.0.%d", a)));
  Client browser(server->port());
  EXPECT_TRUE(browser.startReading("/a/" + tok, 4096).starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(Client(server->port(), "127.0.0.6").get("/nothing").status, 404u);
  auto open = [](auto& v) {
    int n = 0;
    for (auto& c : v) n += !c->closedByServer();
    return n;
  };
  const int openSame = open(same), openOthers = open(others);
  EXPECT_LE(openSame, 8);
  EXPECT_LE(openSame + openOthers, 31);  // the 404's keep-alive connection waits too
  browser.close();
  EXPECT_TRUE(eventually([&] { return countLog("audio stream end: token=" + tok) == 1; }));
  EXPECT_EQ(proc::activeCmdCount(), baseline);
  setAudioRequestTimeout(5000ms);
}

TEST_F(AudioServerLimitsTest, HugeHeadsAndPathsAreRefusedWithoutTools) {
  const std::string tok = token();
  std::string hugeHeader = "GET /a/" + tok + " HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(100000, 'a') + "\r\n\r\n";
  std::string got = Client(server->port()).exchange(hugeHeader);
  EXPECT_EQ(got.find("200 OK"), std::string::npos) << got.substr(0, 60);
  std::string hugePath = "GET /a/" + std::string(100000, 'b') + " HTTP/1.1\r\nHost: x\r\n\r\n";
  got = Client(server->port()).exchange(hugePath);
  EXPECT_EQ(got.find("200 OK"), std::string::npos) << got.substr(0, 60);
  // A hundred unknown tokens on one connection: each a 404, no tool started.
  Client c(server->port());
  for (int i = 0; i < 100; ++i) ASSERT_EQ(c.get(strf("/a/%08x", i)).status, 404u) << i;
  EXPECT_EQ(tools.ytdlpRuns(), 0);
  EXPECT_EQ(proc::activeCmdCount(), baseline);
}

// Requests not served are logged only as counts, a line per address and
// interval, however many come: a flood of 503s and of guesses at a token
// leaves the log file a few lines longer.
TEST_F(AudioServerLimitsTest, RefusedRequestsAreCountedNotLoggedOneByOne) {
  testing::TempDir logDir;
  const std::string logPath = logDir.file("vidlark.log");
  ASSERT_TRUE(log::open(logPath));
  endlessSound();
  const std::string tok = token();
  std::vector<std::unique_ptr<Client>> streams;
  for (int i = 0; i < 4; ++i) {
    streams.push_back(std::make_unique<Client>(server->port()));
    ASSERT_TRUE(streams.back()->startReading("/a/" + tok, 4096).starts_with("HTTP/1.1 200 OK\r\n")) << i;
  }
  constexpr int kBusy = 2000, kGuesses = 3000;
  Client refused(server->port(), "127.0.0.2"), guesser(server->port(), "127.0.0.3");
  for (int i = 0; i < kBusy; ++i) ASSERT_EQ(refused.get("/a/" + tok).status, 503u) << i;
  for (int i = 0; i < kGuesses; ++i) ASSERT_EQ(guesser.get(strf("/a/%016x", i)).status, 404u) << i;
  // One head that is no request.
  EXPECT_EQ(Client(server->port(), "127.0.0.3").exchange("NOT HTTP\r\n\r\n").find("200 OK"), std::string::npos);
  streams.clear();
  EXPECT_TRUE(eventually([&] { return countLog("audio stream end: token=" + tok) == 4; }));
  server.reset();  // the last summary is written as the server stops
  log::close();

  static const std::regex summary("audio requests from ([0-9.]+) in [0-9]+s: (.*)");
  std::map<std::string, std::vector<std::string>> byAddress;
  for (const auto& l : log.lines()) {
    std::smatch m;
    if (std::regex_match(l, m, summary)) byAddress[m[1]].push_back(m[2]);
    else EXPECT_FALSE(contains(l, "127.0.0.2") || contains(l, "127.0.0.3") || contains(l, "refused")) << l;
  }
  EXPECT_EQ(byAddress["127.0.0.2"], std::vector<std::string>{strf("busy=%d", kBusy)});
  EXPECT_EQ(byAddress["127.0.0.3"], std::vector<std::string>{strf("guesses=%d malformed=1", kGuesses)});
  auto size = std::filesystem::file_size(logPath);
  std::cout << "[ flood    ] " << kBusy + kGuesses << " refused requests; the log holds " << size << " bytes\n";
  EXPECT_LT(size, 4096u) << *platform::readFile(logPath);
}

// The summary comes at the end of each interval, also while the server runs,
// and names at most eight addresses; the rest are counted together.
TEST_F(AudioServerLimitsTest, SummaryEachIntervalNamesEightAddressesAtMost) {
  setAudioSummaryInterval(300ms);
  std::vector<std::unique_ptr<Client>> clients;
  for (int a = 2; a <= 11; ++a) {
    clients.push_back(std::make_unique<Client>(server->port(), strf("127.0.0.%d", a)));
    for (int i = 0; i < a; ++i) ASSERT_EQ(clients.back()->get("/favicon.ico").status, 404u);
  }
  EXPECT_TRUE(log.waitFor("audio requests from other addresses in 0s: other-paths=21"))
      << ::testing::PrintToString(log.lines());
  for (int a = 2; a <= 9; ++a)
    EXPECT_EQ(countLog(strf("audio requests from 127.0.0.%d in 0s: other-paths=%d", a, a)), 1) << a;
  // A new interval starts with the next request not served.
  ASSERT_EQ(clients[0]->get("/a/" + std::string(kTokenDigits, '0')).status, 404u);
  EXPECT_TRUE(log.waitFor("audio requests from 127.0.0.2 in 0s: guesses=1"));
  setAudioSummaryInterval(60s);
}

// A connection closed at the deadline counts as late when it never sent a
// whole head or is in the middle of one; a browser's keep-alive connection
// idle after its answer is no request.
TEST_F(AudioServerLimitsTest, SummaryTellsLateHeadsFromIdleKeepAlives) {
  setAudioRequestTimeout(300ms);
  Client idle(server->port(), "127.0.0.5"), silent(server->port(), "127.0.0.6"), partial(server->port(), "127.0.0.7");
  EXPECT_EQ(idle.get("/favicon.ico").status, 404u);
  partial.send("GET /a/0000 HTTP/1.1\r\n");
  for (Client* c : {&idle, &silent, &partial}) EXPECT_TRUE(c->drainUntilClosed(30s));
  server.reset();
  setAudioRequestTimeout(5000ms);
  std::vector<std::string> summary;
  for (const auto& l : log.lines())
    if (l.starts_with("audio requests from")) summary.push_back(std::regex_replace(l, std::regex(" in [0-9]+s:"), ":"));
  std::sort(summary.begin(), summary.end());
  EXPECT_EQ(summary, (std::vector<std::string>{"audio requests from 127.0.0.5: other-paths=1",
                                               "audio requests from 127.0.0.6: timed-out=1",
                                               "audio requests from 127.0.0.7: timed-out=1"}));
}

// Someone holding a link can open and close streams as fast as the tools
// start: past the interval's budget a stream is served as any other but
// logs no lines of its own, and the summary counts it.
TEST_F(AudioServerTest, StreamsPastTheBudgetAreServedAndOnlyCounted) {
  setAudioStreamsLogged(3);
  std::string clipFile = media.file("clip.mka");
  makeClip(clipFile, 20);  // each request starts later in it
  tools.ytdlpCats(clipFile);
  const std::string tok = token();
  Client browser(server->port(), "127.0.0.8");
  for (int i = 0; i < 5; ++i) {
    Reply r = browser.get("/a/" + tok);
    EXPECT_EQ(r.status, 200u) << i;
    EXPECT_EQ(probe(media.write(strf("s%d.mp3", i), r.body))["codec_name"], "mp3") << i;
  }
  EXPECT_TRUE(eventually([&] { return countLog("audio stream end: token=" + tok) == 3; }));
  EXPECT_TRUE(eventually([&] { return proc::activeCmdCount() == baseline; }));
  browser.close();
  server.reset();
  setAudioStreamsLogged(30);
  int starts = 0;
  for (const auto& l : log.lines()) starts += l.starts_with("audio stream start: token=" + tok + " ");
  EXPECT_EQ(starts, 3);
  EXPECT_EQ(countLog("audio stream end: token=" + tok), 3);
  EXPECT_EQ(tools.ytdlpRuns(), 5);
  std::vector<std::string> summary;
  for (const auto& l : log.lines())
    if (l.starts_with("audio requests from")) summary.push_back(std::regex_replace(l, std::regex(" in [0-9]+s:"), ":"));
  EXPECT_EQ(summary, std::vector<std::string>{"audio requests from 127.0.0.8: streams-unlogged=2"});
}

#ifndef _WIN32
// A browser: Python's http.client on 127.0.0.1 asks for path on port, its
// request sent delay seconds after its connection is made (a browser that
// connects ahead, or a slow line); prints the answer's status and writes its
// body to out.
constexpr const char* kBrowserScript = R"(
import http.client, sys, time
port, path, delay, out = int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), sys.argv[4]
c = http.client.HTTPConnection("127.0.0.1", port, timeout=20, source_address=("127.0.0.1", 0))
try:
    c.connect()
    time.sleep(delay)
    c.request("GET", path)
    r = c.getresponse()
    body = r.read()
    open(out, "wb").write(body)
    print(r.status)
except Exception as e:
    print("error", type(e).__name__, e)
)";

// Connections from 127.0.0.2 .. 127.0.0.41, opened as fast as the machine
// allows or at a steady rate, and held silent, each address holding one (so
// every address, the browser's too, holds as many as the most) or eight: a
// browser on 127.0.0.1 still gets its stream nearly every time, since the
// pool closes the longest waiting connection and the browser's is among the
// newest. At a steady rate the browser's request comes a moment after its
// connection, so newcomers find it waiting in the pool.
TEST_F(AudioServerLimitsTest, BrowserIsServedWhileFortyAddressesFloodThePool) {
  setAudioRequestTimeout(60s);  // only crowding closes the flood's connections
  setAudioStreamsLogged(1000);  // each stream's end is waited for below
  std::string clipFile = media.file("clip.mka");
  makeClip(clipFile, 1);
  tools.ytdlpCats(clipFile);
  const int port = server->port();
  std::vector<std::string> served200;  // the tokens whose stream started
  const struct {
    std::size_t hold;
    double rate;   ///< connections a second, all addresses together; 0: as fast as they can
    double delay;  ///< seconds from the browser's connection to its request
  } floods[] = {{1, 0, 0}, {8, 0, 0}, {1, 400, 0.02}, {1, 100, 0.05}};
  for (const auto [hold, wanted, delay] : floods) {
    SCOPED_TRACE(strf("%zu held, %.0f a second, request after %.2f s", hold, wanted, delay));
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> opened{0};
    constexpr int kThreads = 4;
    auto flood = [&](int firstHost, int hosts) {
      net::io_context ctx;
      std::vector<std::deque<tcp::socket>> held(static_cast<std::size_t>(hosts));
      const auto until = std::chrono::steady_clock::now() + 180s;
      const auto every = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(wanted > 0 ? kThreads / wanted : 0));
      auto next = std::chrono::steady_clock::now();
      for (int round = 0; round < 200000 && !stop && std::chrono::steady_clock::now() < until; ++round)
        for (int h = 0; h < hosts; ++h) {
          if (wanted > 0) std::this_thread::sleep_until(next += every);
          tcp::socket sock(ctx);
          boost::system::error_code ec;
          sock.open(tcp::v4(), ec);
          if (!ec) sock.set_option(net::socket_base::linger(true, 0), ec);  // closed with a reset: no TIME_WAIT
          if (!ec) sock.bind({net::ip::make_address(strf("127.0.0.%d", firstHost + h)), 0}, ec);
          if (!ec) sock.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
          if (ec) continue;
          ++opened;
          auto& mine = held[static_cast<std::size_t>(h)];
          mine.push_back(std::move(sock));
          if (mine.size() > hold) mine.pop_front();
        }
    };
    std::vector<std::thread> attackers;
    for (int t = 0; t < kThreads; ++t) attackers.emplace_back(flood, 2 + 10 * t, 10);
    struct Join {
      std::atomic<bool>& stop;
      std::vector<std::thread>& threads;
      ~Join() {
        stop = true;
        for (auto& t : threads) t.join();
      }
    } join{stop, attackers};
    // The pool is full (40 addresses) before the browser comes.
    ASSERT_TRUE(eventually([&] { return opened > 200; })) << "the flood does not start";

    constexpr int kRequests = 10;
    int served = 0;
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t before = opened;
    for (int i = 0; i < kRequests; ++i) {
      // A new link for each: the sound starts where its picture would be.
      const std::string tok = token();
      const std::string out = media.file(strf("browser%d.mp3", i));
      auto r = platform::runToEnd({realTool("python3"), "-c", kBrowserScript, std::to_string(port), "/a/" + tok,
                                   strf("%.3f", delay), out});
      ASSERT_TRUE(r);
      const bool ok = trimSpace(r->out) == "200" && probe(out)["codec_name"] == "mp3";
      served += ok;
      if (trimSpace(r->out) == "200") served200.push_back(tok);
      if (!ok) std::cout << "[ flood    ] request " << i << ": status " << r->out << "\n";
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double rate = static_cast<double>(opened - before) / secs;
    std::cout << "[ flood    ] " << served << " of " << kRequests << " browser requests (sent " << delay
              << " s after connecting) served while 40 addresses, " << hold << " held each, opened "
              << static_cast<long long>(rate) << " connections a second\n";
    EXPECT_GE(served, 9);
    EXPECT_GT(rate, wanted > 0 ? wanted * 0.7 : 400) << "the flood was too slow to test anything";
  }
  for (const auto& tok : served200)
    EXPECT_TRUE(eventually([&] { return countLog("audio stream end: token=" + tok) == 1; })) << tok;
  EXPECT_EQ(proc::activeCmdCount(), baseline);
  setAudioRequestTimeout(5000ms);
  setAudioStreamsLogged(30);
}
#endif

// The end of a playback ends its link's streams.
class AudioLinkEndTest : public AudioServerLimitsTest {};

// Every stream of the ended link stops at once: the browsers' connections
// close, the tools are gone and the link answers 404 from then on. Another
// playback's link plays on.
TEST_F(AudioLinkEndTest, EndingALinkEndsItsStreamsAndOnlyThose) {
  setAudioRequestTimeout(60s);  // b and c wait while a's stream starts
  endlessSound();
  const std::string tok = token(), other = token("https://video.example/other");
  Client a(server->port()), b(server->port()), c(server->port());
  for (auto [client, t] : {std::pair{&a, tok}, {&b, tok}, {&c, other}}) {
    std::string got = client->startReading("/a/" + t, 4096);
    ASSERT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got.substr(0, 80);
  }
  EXPECT_EQ(proc::activeCmdCount(), baseline + 6);

  endAudioLink(tok);
  for (Client* client : {&a, &b}) {
    auto took = client->drainUntilClosed(30s);
    ASSERT_TRUE(took) << "the stream goes on after its link ended";
    std::cout << "[ link end ] connection closed "
              << std::chrono::duration_cast<std::chrono::milliseconds>(*took).count() << " ms after the link ended\n";
    EXPECT_LT(*took, 5s);
  }
  EXPECT_TRUE(eventually([&] { return countLog("audio stream end: token=" + tok) == 2; }));
  EXPECT_EQ(proc::activeCmdCount(), baseline + 2);
  EXPECT_EQ(countLog("audio link closed: token=" + tok + " streams=2"), 1);
  EXPECT_EQ(Client(server->port()).get("/a/" + tok).status, 404u);
  EXPECT_EQ(c.readMore(8192).size() >= 8192, true) << "the other link's stream stopped";

  endAudioLink(other);
  EXPECT_TRUE(c.drainUntilClosed(30s));
  endAudioLink(other);  // a second time: nothing more
  EXPECT_EQ(countLog("audio link closed: token=" + other + " streams=1"), 1);
  EXPECT_TRUE(eventually([&] { return countLog("audio stream end: token=" + other) == 1; }));
  EXPECT_EQ(proc::activeCmdCount(), baseline);
  EXPECT_TRUE(eventually([&] { return processGone(tools.ytdlpPid()); }));
  setAudioRequestTimeout(5000ms);
}

// A browser that stopped reading holds its stream in a write; ending the link
// ends that stream too.
TEST_F(AudioLinkEndTest, EndingALinkEndsAStreamStuckInAWrite) {
#ifdef _WIN32
  GTEST_SKIP() << "watches the tools through /proc";
#else
  // Sound much faster than real time: the small buffers are soon full.
  tools.setYtdlpBody("exec '" + realTool("ffmpeg") +
                     "' -hide_banner -loglevel error -f lavfi -i sine=frequency=440 -t 3600 -c:a pcm_s16le -f matroska -");
  const std::string tok = token();
  Client paused(server->port(), "127.0.0.1", true);
  ASSERT_TRUE(paused.startReading("/a/" + tok, 1).starts_with("HTTP/1.1 200 OK\r\n"));
  // The stream's ffmpeg stuck writing to the server for half a second: the
  // server is stuck writing to the browser.
  auto encoder = [] {
    for (const auto& c : testing::childrenOf(platform::currentPid()))
      if (c.comm == "ffmpeg") return c.pid;
    return 0;
  };
  int stuckFor = 0;
  ASSERT_TRUE(eventually([&] {
    int pid = encoder();
    stuckFor = pid && testing::readProc(pid, "wchan").find("pipe_write") != std::string::npos ? stuckFor + 1 : 0;
    return stuckFor >= 10;
  }));
  const int pid = encoder();
  endAudioLink(tok);
  auto took = paused.drainUntilClosed(30s);
  ASSERT_TRUE(took) << "a stream stuck in a write goes on after its link ended";
  std::cout << "[ link end ] stuck stream closed " << std::chrono::duration_cast<std::chrono::milliseconds>(*took).count()
            << " ms after the link ended\n";
  EXPECT_TRUE(eventually([&] { return countLog("audio stream end: token=" + tok) == 1; }));
  EXPECT_EQ(proc::activeCmdCount(), baseline);
  EXPECT_TRUE(eventually([&] { return !testing::alive(pid); }));
#endif
}

// A browser on a stream that follows the playback's control: a thread reads
// everything that arrives, as a playing browser does.
class StreamReader {
 public:
  StreamReader(int port, const std::string& target) : socket_(ctx_) {
    boost::system::error_code ec;
    socket_.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    EXPECT_FALSE(ec) << ec.message();
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    net::write(socket_, net::buffer(req), ec);
    thread_ = std::thread([this] {
      char buf[16384];
      boost::system::error_code rec;
      for (;;) {
        std::size_t n = socket_.read_some(net::buffer(buf), rec);
        std::lock_guard lk(mu_);
        got_.append(buf, n);
        if (rec) {
          closed_ = true;
          return;
        }
      }
    });
  }
  ~StreamReader() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    thread_.join();
  }
  std::size_t size() const {
    std::lock_guard lk(mu_);
    return got_.size();
  }
  std::string text() const {
    std::lock_guard lk(mu_);
    return got_;
  }
  bool closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }

 private:
  net::io_context ctx_;
  tcp::socket socket_;
  mutable std::mutex mu_;
  std::string got_;
  bool closed_ = false;
  std::thread thread_;
};

// The body of a chunked answer's first n bytes (head included), up to its
// last whole chunk.
std::string dechunk(const std::string& raw, std::size_t n) {
  std::string body;
  std::size_t at = raw.find("\r\n\r\n");
  if (at == std::string::npos) return body;
  at += 4;
  while (at < n) {
    auto eol = raw.find("\r\n", at);
    if (eol == std::string::npos || eol >= n) break;
    std::size_t len = std::stoul(raw.substr(at, eol - at), nullptr, 16);
    if (eol + 2 + len + 2 > n) break;
    body += raw.substr(eol + 2, len);
    at = eol + 2 + len + 2;
  }
  return body;
}

// The playback's control decides where the browser's sound is: a pause holds
// the stream with no tool running, a resume or a seek goes on from the
// picture's position on the same connection.
class AudioServerControlTest : public AudioServerTest {
 protected:
  void SetUp() override {
    AudioServerTest::SetUp();
    std::string clip = media.file("chirp.mka");
    makeChirp(clip, 40);
    tools.setYtdlpBody(seekingYtdlpBody(clip, true));
    auto t = registerAudio(kURL, &control);
    ASSERT_TRUE(t);
    tok = *t;
  }
  void TearDown() override { endAudioLink(tok); }

  /// Ends the link: the browser's connection closes, the stream's end is
  /// logged once, and no tool is left.
  void endLinkAndCheck(const StreamReader& browser) {
    endAudioLink(tok);
    EXPECT_TRUE(eventually([&] { return browser.closed(); })) << "the connection stays open";
    EXPECT_TRUE(eventually([&] { return countLog("audio stream end: token=" + tok) == 1; }));
    EXPECT_EQ(proc::activeCmdCount(), baseline);
  }

  /// The number after "sent=" in the first log line that starts with prefix.
  std::optional<std::size_t> sentAt(const std::string& prefix) const {
    std::optional<std::size_t> n;
    eventually([&] {
      for (const auto& l : log.lines())
        if (l.starts_with(prefix)) {
          auto at = l.find(" sent=");
          if (at != std::string::npos) n = std::stoull(l.substr(at + 6));
          return true;
        }
      return false;
    });
    return n;
  }
  /// Where in the clip the sound of the body bytes from..to begins.
  std::optional<double> startOfBody(const std::string& raw, std::size_t from, std::size_t to) {
    std::string body = dechunk(raw, to).substr(dechunk(raw, from).size());
    // Past the decoder's priming and a frame cut short at the restart.
    return chirpStart(media.write("piece.mp3", body), 0.1);
  }

  term::StopSignal stop;
  term::PlaybackControl control{stop};
  std::string tok;
};

TEST_F(AudioServerControlTest, PauseSendsNothingAndResumeGoesOnFromThePicture) {
  StreamReader browser(server->port(), "/a/" + tok);
  ASSERT_TRUE(eventually([&] { return browser.size() > 24000; })) << "no sound arrives";
  EXPECT_TRUE(browser.text().starts_with("HTTP/1.1 200 OK\r\n"));
  control.showed(control.epoch(), 3.0);
  control.togglePause();

  // Once what the stream had sent before the pause has arrived, nothing more
  // comes, and no tool runs.
  auto paused = sentAt("audio stream paused: token=" + tok + " ");
  ASSERT_TRUE(paused);
  ASSERT_TRUE(eventually([&] { return browser.size() >= *paused; }));
  EXPECT_TRUE(eventually([&] { return proc::activeCmdCount() == baseline; }));
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(browser.size(), *paused) << "bytes arrived while paused";
  EXPECT_FALSE(browser.closed());

  control.togglePause();
  ASSERT_TRUE(eventually([&] { return browser.size() > *paused + 24000; })) << "no sound after the resume";
  EXPECT_FALSE(browser.closed()) << "the same connection goes on";
  const std::string raw = browser.text();
  auto before = startOfBody(raw, 0, *paused), after = startOfBody(raw, *paused, raw.size());
  ASSERT_TRUE(before && after);
  EXPECT_NEAR(*before, 0.0, 0.15);
  EXPECT_NEAR(*after, 3.0, 0.15);
  EXPECT_EQ(tools.ytdlpRuns(), 2);
  EXPECT_EQ(tools.ytdlpArgs(), browserYtdlpArgs(kURL, 3.0));
  EXPECT_EQ(tools.ffmpegArgs(), browserFfmpegArgs(0ns, true));

  endLinkAndCheck(browser);
}

// Forward and back on one connection: after each seek the sound goes on at
// the seek's target.
TEST_F(AudioServerControlTest, SeeksGoOnFromTheTargetOnTheSameConnection) {
  StreamReader browser(server->port(), "/a/" + tok);
  ASSERT_TRUE(eventually([&] { return browser.size() > 24000; })) << "no sound arrives";
  control.showed(control.epoch(), 2.0);
  const struct {
    double by, target;
  } seeks[] = {{20, 22}, {-15, 7}};
  for (const auto& k : seeks) {
    SCOPED_TRACE(k.by);
    control.seekBy(k.by);
    auto from = sentAt(strf("audio stream from %.1f s: token=%s ", k.target, tok.c_str()));
    ASSERT_TRUE(from) << ::testing::PrintToString(log.lines());
    ASSERT_TRUE(eventually([&] { return browser.size() > *from + 24000; })) << "no sound after the seek";
    auto at = startOfBody(browser.text(), *from, *from + 24000);
    ASSERT_TRUE(at);
    EXPECT_NEAR(*at, k.target, 0.15);
    EXPECT_EQ(tools.ytdlpArgs(), browserYtdlpArgs(kURL, k.target));
  }
  EXPECT_FALSE(browser.closed());
  EXPECT_EQ(tools.ytdlpRuns(), 3);
}

// A browser that opens the link while the video is paused gets the head at
// once and its sound once the video resumes; ending the link while paused
// closes the connection.
TEST_F(AudioServerControlTest, OpenedWhilePausedWaitsForTheResume) {
  control.showed(control.epoch(), 5.0);
  control.togglePause();
  StreamReader browser(server->port(), "/a/" + tok);
  auto paused = sentAt("audio stream paused: token=" + tok + " ");
  ASSERT_TRUE(paused);
  ASSERT_TRUE(eventually([&] { return browser.size() >= *paused; }));
  EXPECT_EQ(browser.text().find("HTTP/1.1 200 OK\r\n"), 0u);
  EXPECT_EQ(browser.text().size(), browser.text().find("\r\n\r\n") + 4) << "only the head";
  EXPECT_EQ(tools.ytdlpRuns(), 0);

  control.togglePause();
  ASSERT_TRUE(eventually([&] { return browser.size() > *paused + 24000; }));
  auto at = startOfBody(browser.text(), *paused, browser.size());
  ASSERT_TRUE(at);
  EXPECT_NEAR(*at, 5.0, 0.15);
  EXPECT_EQ(tools.ffmpegArgs(), browserFfmpegArgs(0ns, false)) << "the first frames carry the usual header";

  control.togglePause();
  ASSERT_TRUE(eventually([&] {
    int n = 0;
    for (const auto& l : log.lines()) n += l.starts_with("audio stream paused: token=" + tok + " ");
    return n == 2;
  }));
  endLinkAndCheck(browser);  // the link ended while paused
}

// A controlled stream's sound runs at most the lead ahead of the picture,
// even when the tools deliver the whole clip at once.
class AudioServerPacingTest : public AudioServerControlTest {
 protected:
  static constexpr double kLead = 2.0;              // seconds: the server's lead
  static constexpr double kBytesPerSecond = 16000;  // 128 kbit/s MP3
  static constexpr double kOneRead = 4096;          // the most one read from ffmpeg holds

  void SetUp() override {
    AudioServerControlTest::SetUp();
    tools.setYtdlpBody(seekingYtdlpBody(media.file("chirp.mka"), false));
  }
  /// The MP3 bytes (no head, no chunk framing) of the browser's first n
  /// bytes, of all it got when n is 0.
  static double body(const StreamReader& browser, std::size_t n = 0) {
    const std::string raw = browser.text();
    return static_cast<double>(dechunk(raw, n ? n : raw.size()).size());
  }
  /// The most MP3 that may have gone out of a stretch starting at start
  /// while the picture was at picture.
  static double cap(double picture, double start = 0) { return (picture + kLead - start) * kBytesPerSecond; }
};

// The picture's clock drives the sound: before the first frame only the lead
// goes out, then the sound keeps the lead ahead of each position the picture
// reports; after a seek the same holds from the target.
TEST_F(AudioServerPacingTest, SoundKeepsTheLeadAheadOfThePicture) {
  StreamReader browser(server->port(), "/a/" + tok);
  ASSERT_TRUE(eventually([&] { return body(browser) >= cap(0) - kOneRead; })) << "the lead does not go out at once";
  std::this_thread::sleep_for(1s);
  EXPECT_LE(body(browser), cap(0) + kOneRead) << "sound went out before the picture showed a frame";

  // Five seconds of picture in steps of a tenth, in real time. What had
  // arrived before the next step went out while the picture was at most here.
  const std::uint64_t epoch = control.epoch();
  double picture = 0;
  for (int step = 1; step <= 50; ++step) {
    picture = step / 10.0;
    control.showed(epoch, picture);
    std::this_thread::sleep_for(100ms);
    const double got = body(browser);
    ASSERT_LE(got, cap(picture) + kOneRead) << "at " << picture << " s";
  }
  EXPECT_TRUE(eventually([&] { return body(browser) >= cap(picture) - kOneRead; })) << "the sound falls behind";

  // A seek starts a stretch at the target; until the picture shows a frame
  // there, the stretch sends the lead and no more.
  control.seekBy(10);
  const double target = picture + 10;
  auto from = sentAt(strf("audio stream from %.1f s: token=%s ", target, tok.c_str()));
  ASSERT_TRUE(from) << ::testing::PrintToString(log.lines());
  ASSERT_TRUE(eventually([&] { return browser.size() >= *from; }));
  const double before = body(browser, *from);
  ASSERT_TRUE(eventually([&] { return body(browser) - before >= cap(target, target) - kOneRead; }))
      << "no sound after the seek";
  std::this_thread::sleep_for(1s);
  EXPECT_LE(body(browser) - before, cap(target, target) + kOneRead) << "ran ahead of the seek's target";
  auto at = startOfBody(browser.text(), *from, browser.size());
  ASSERT_TRUE(at);
  EXPECT_NEAR(*at, target, 0.15);

  // Ending the link cuts a stream waiting for the picture.
  endLinkAndCheck(browser);
}

// Once the picture starts the playback clock the sound follows the clock
// alone: a picture that shows nothing more (a slow line dropping frames)
// leaves the sound playing on in real time, the lead ahead.
TEST_F(AudioServerPacingTest, SoundFollowsTheClockNotThePicture) {
  StreamReader browser(server->port(), "/a/" + tok);
  ASSERT_TRUE(eventually([&] { return body(browser) >= cap(0) - kOneRead; })) << "the lead does not go out at once";
  const auto started = std::chrono::steady_clock::now();
  control.startClock(control.epoch(), 0);
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
  // The bound is read before the body, the floor after it.
  for (int step = 1; step <= 30; ++step) {
    std::this_thread::sleep_for(100ms);
    const double most = cap(elapsed());
    const double got = body(browser);
    ASSERT_LE(got, most + kOneRead) << "ahead of the clock at " << elapsed() << " s";
  }
  const double floorAt = 3.0;
  EXPECT_TRUE(eventually([&] { return body(browser) >= cap(floorAt) - kOneRead; }))
      << "the sound stopped with the picture: " << body(browser) << " bytes";
  endLinkAndCheck(browser);
}

// At a pause the browser holds no more than the lead beyond the picture's
// position, so it falls silent within the lead; after the resume the sound
// goes on from the picture with the lead again.
TEST_F(AudioServerPacingTest, PauseLeavesTheBrowserAtMostTheLeadAhead) {
  StreamReader browser(server->port(), "/a/" + tok);
  // The stretch starts where the picture is when the browser's request is
  // taken; the bounds below count from 0.
  ASSERT_TRUE(sentAt(strf("audio stream from 0.0 s: token=%s ", tok.c_str())))
      << ::testing::PrintToString(log.lines());
  const std::uint64_t epoch = control.epoch();
  for (int step = 1; step <= 30; ++step) {
    control.showed(epoch, step / 10.0);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(eventually([&] { return body(browser) >= cap(3.0) - kOneRead; }))
      << "the sound falls behind: " << body(browser) << " bytes; " << ::testing::PrintToString(log.lines());
  control.togglePause();

  auto paused = sentAt("audio stream paused: token=" + tok + " ");
  ASSERT_TRUE(paused);
  ASSERT_TRUE(eventually([&] { return browser.size() >= *paused; }));
  const double held = body(browser, *paused) / kBytesPerSecond - 3.0;
  std::cout << "[ pause    ] the browser holds " << strf("%.2f", held) << " s beyond the paused picture\n";
  EXPECT_LE(held, kLead + 1e-6);
  EXPECT_GE(held, kLead - kOneRead / kBytesPerSecond) << "a playing browser would run dry";

  control.togglePause();
  auto from = sentAt(strf("audio stream from 3.0 s: token=%s ", tok.c_str()));
  ASSERT_TRUE(from) << ::testing::PrintToString(log.lines());
  ASSERT_TRUE(eventually([&] { return body(browser) - body(browser, *from) >= cap(3.0, 3.0) - kOneRead; }))
      << "no sound after the resume";
  std::this_thread::sleep_for(1s);
  EXPECT_LE(body(browser) - body(browser, *from), cap(3.0, 3.0) + kOneRead);
  EXPECT_FALSE(browser.closed());

  // The end line comes once the tools are reaped: waited for here, so it
  // does not land in a later test's log.
  endLinkAndCheck(browser);
}

TEST(AudioServerListenTest, BadPortTextsFail) {
  for (const char* text : {"", "abc", "-1", "+80", "65536", "80x", " 80"})
    EXPECT_FALSE(AudioServer::listen(text)) << '"' << text << '"';
}

// Whether a TCP connection to address:port is accepted.
bool reachable(const std::string& address, int port) {
  net::io_context ctx;
  tcp::socket sock(ctx);
  boost::system::error_code ec;
  sock.connect({net::ip::make_address(address), static_cast<unsigned short>(port)}, ec);
  return !ec;
}

bool hasIPv6Loopback() {
  net::io_context ctx;
  tcp::acceptor a(ctx);
  boost::system::error_code ec;
  a.open(tcp::v6(), ec);
  if (!ec) a.bind({net::ip::make_address("::1"), 0}, ec);
  return !ec;
}

// The settings VIDLARK_AUDIO_PORT and VIDLARK_AUDIO_BIND: off, a port that
// is not one or is busy (a free one instead, logged with the port used), an
// address to listen on alone, and an address that is none or not this
// machine's (off: never all interfaces instead).
TEST(AudioServerSettingsTest, PortAndBindSettings) {
  net::io_context ctx;
  tcp::acceptor busy(ctx, tcp::endpoint(tcp::v4(), 0));
  const std::string busyPort = std::to_string(busy.local_endpoint().port());
  const struct {
    const char* name;
    std::string port, bind;
    std::vector<std::string> lines;  ///< regexes; "%PORT%" is the port listened on
    std::vector<std::string> reach, unreachable;  ///< addresses a connection is or is not accepted from
    bool ipv6 = false;
  } cases[] = {
      {"Off", "off", "", {"browser audio fallback: off \\(VIDLARK_AUDIO_PORT=off\\)"}, {}, {}},
      {"OffInCapitals", "OFF", "", {"browser audio fallback: off \\(VIDLARK_AUDIO_PORT=off\\)"}, {}, {}},
      {"NotAPort", "80a", "",
       {"browser audio fallback: VIDLARK_AUDIO_PORT=\"80a\" is not a port \\(0 to 65535\\); taking a free one",
        "browser audio fallback: listening on all interfaces port %PORT%"},
       {"127.0.0.1", "127.0.0.2"}, {}},
      {"OutOfRange", "70000", "",
       {"browser audio fallback: VIDLARK_AUDIO_PORT=\"70000\" is not a port \\(0 to 65535\\); taking a free one",
        "browser audio fallback: listening on all interfaces port %PORT%"},
       {"127.0.0.1"}, {}},
      {"Busy", busyPort, "",
       {"browser audio fallback: listen tcp :" + busyPort + ": .+; taking a free port",
        "browser audio fallback: listening on all interfaces port %PORT%"},
       {"127.0.0.1", "127.0.0.3"}, {}},
      {"BoundToOneAddress", "0", "127.0.0.1",
       {"browser audio fallback: listening on \"127\\.0\\.0\\.1\" port %PORT%"}, {"127.0.0.1"}, {"127.0.0.2"}},
      {"BusyOnTheBoundAddress", busyPort, "127.0.0.1",
       {"browser audio fallback: listen tcp 127\\.0\\.0\\.1:" + busyPort + ": .+; taking a free port",
        "browser audio fallback: listening on \"127\\.0\\.0\\.1\" port %PORT%"},
       {"127.0.0.1"}, {"127.0.0.2"}},
      {"BoundToIPv6Loopback", "0", "::1", {"browser audio fallback: listening on \"::1\" port %PORT%"}, {"::1"},
       {"127.0.0.1"}, true},
      {"BindNotAnAddress", "0", "localhost",
       {"browser audio fallback: VIDLARK_AUDIO_BIND=\"localhost\" is not an IP address \\(disabled\\)"}, {}, {}},
      {"BindWithControls", "0", "1.2.3.4\033[2J",
       {"browser audio fallback: VIDLARK_AUDIO_BIND=\"1\\.2\\.3\\.4\\\\x1b\\[2J\" is not an IP address \\(disabled\\)"},
       {}, {}},
      {"BindNotThisMachine", "0", "192.0.2.1",
       {"browser audio fallback: listen tcp 192\\.0\\.2\\.1:0: .+; taking a free port",
        "browser audio fallback: cannot bind listener: listen tcp 192\\.0\\.2\\.1:0: .+ \\(disabled\\)"},
       {}, {}},
  };
  const bool ipv6 = hasIPv6Loopback();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ipv6 && !ipv6) continue;
    testing::LogCapture log;
    auto server = openAudioServer(c.port, c.bind);
    const bool listens = !c.reach.empty();
    ASSERT_EQ(server != nullptr, listens);
    const std::string port = server ? std::to_string(server->port()) : "none";
    if (server) {
      EXPECT_NE(port, busyPort);
    }
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(std::regex_replace(c.lines[i], std::regex("%PORT%"), port))))
          << lines[i];
    for (const auto& a : c.reach) EXPECT_TRUE(reachable(a, server->port())) << a;
    for (const auto& a : c.unreachable) EXPECT_FALSE(reachable(a, server->port())) << a;
  }
}

// The one start of the process-wide server: its configured port is taken, so
// it falls back to a free one, and the base URL carries the host and the port
// actually bound.
TEST(AudioServerStartTest, BusyPortFallsBackToAFreeOne) {
  net::io_context ctx;
  tcp::acceptor busy(ctx, tcp::endpoint(tcp::v4(), 0));
  const int busyPort = busy.local_endpoint().port();
  EXPECT_FALSE(AudioServer::listen(std::to_string(busyPort)));

  testing::LogCapture log;
  setenv("VIDLARK_AUDIO_PORT", std::to_string(busyPort).c_str(), 1);
  unsetenv("VIDLARK_AUDIO_BIND");
  unsetenv("VIDLARK_HOSTNAME");
  startAudioServer();
  unsetenv("VIDLARK_AUDIO_PORT");

  std::smatch m;
  const std::string base = audioBaseURL();
  ASSERT_TRUE(std::regex_match(base, m, std::regex("http://localhost:([0-9]+)/a/"))) << base;
  const int port = std::stoi(m[1]);
  EXPECT_NE(port, busyPort);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with(strf("browser audio fallback: listen tcp :%d: ", busyPort))) << lines[0];
  EXPECT_EQ(lines[1], strf("browser audio fallback: listening on all interfaces port %d", port));
  EXPECT_EQ(lines[2], "browser audio fallback: advertise base " + base);
  Reply r = Client(port).get("/a/nothing");
  EXPECT_EQ(r.status, 404u);

  startAudioServer();  // a second call changes nothing
  EXPECT_EQ(audioBaseURL(), base);
}

}  // namespace
}  // namespace vidlark::audio
