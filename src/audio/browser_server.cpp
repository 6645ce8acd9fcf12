#include "audio/browser_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "audio/asio.h"
#include "audio/duration_text.h"
#include "audio/token_registry.h"
#include "base/text.h"
#include "platform/handle.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "proc/tool_pair.h"
#include "proc/tools.h"
#include "term/playback_control.h"

namespace vidlark::audio {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view kPrefix = "/a/";
constexpr std::size_t kCopyBuffer = 4096;
// Bounds on what strangers on the network can make one door spend. Each
// stream runs a yt-dlp, an ffmpeg and a thread of its own. Every other
// connection ("waiting": for its request head, or for its short answer to be
// written) is served by the one network thread and costs a socket and its
// buffers; when a new one needs a place, the least recently active waiting
// connection of the address holding the most places is closed (of several
// such addresses, the one whose connection has waited longest), so idle or
// unauthenticated connections never keep a newcomer out.
constexpr int kMaxStreams = 4;
constexpr std::size_t kMaxWaiting = 32;
constexpr std::size_t kMaxWaitingPerAddress = 8;
// No request here needs a body; this bounds what a waiting connection buffers.
constexpr std::uint64_t kBodyLimit = 16 * 1024;
// How long the control must stay unchanged before a stream starts new tools.
constexpr std::chrono::milliseconds kSettle{300};
// The browser MP3's body rate: 128 kbit/s, constant (browserFfmpegArgs).
constexpr double kMp3BytesPerSecond = 16000;
// A controlled stream sends its sound at most this far (seconds) ahead of the
// playback clock. A browser plays everything it holds, so this bounds how long
// a pause takes to fall silent there. Less would let a playing browser run
// dry: each read from ffmpeg holds up to a quarter second, and the network
// thread may be slow on a loaded machine.
constexpr double kLeadSeconds = 2.0;
// The longest a paced stream sleeps before it looks at the picture again
// (the picture may stall, or jump after a change that cuts the wait anyway).
constexpr std::chrono::milliseconds kPaceRecheck{250};
// A waiting connection must deliver a whole request head this soon after it
// opens or after its previous answer.
std::atomic<std::int64_t> requestTimeoutMs{5000};
// Requests not served are logged as counts per address, one line each at the
// end of this interval, so no pattern of requests can flood the log. Only
// the first kSummaryAddresses addresses of an interval get lines of their
// own; the rest are counted together.
std::atomic<std::int64_t> summaryIntervalMs{60000};
constexpr std::size_t kSummaryAddresses = 8;
// Each stream logs a few lines of its own (start, end, the tools' errors). A
// stranger holding a link can open and close streams as fast as the tools
// start; past this many in an interval, streams are only counted.
std::atomic<std::int64_t> streamsLoggedPerInterval{30};

std::string& baseURL() {
  static std::string url;
  return url;
}

class Server;

// One accepted connection. Its socket and timer are used on the server's
// network thread only; a stream's thread hands its writes to that thread.
struct Conn {
  Conn(Server& s, tcp::socket sock);
  Server& server;
  tcp::socket socket;
  net::ip::address addr;  ///< IPv4 clients of the dual-stack listener as IPv4
  std::string from;       ///< "address:port" for the log
  beast::flat_buffer buf{32 * 1024};  // a head (8 KiB) and a body (16 KiB) fit
  std::optional<http::request_parser<http::string_body>> parser;
  net::steady_timer deadline;
  std::uint64_t deadlineGen = 0;  ///< tells a stale timer's completion from the current one
  bool waiting = false;           ///< in the server's pool of waiting connections
  std::uint64_t requests = 0;     ///< whole request heads read
};
using ConnPtr = std::shared_ptr<Conn>;

// What an answer depends on in its request.
struct Asked {
  unsigned version = 11;
  bool keepAlive = true;
  bool head = false;
};

// What became of the requests from one address that were not served, and
// the streams served without lines of their own.
struct Tally {
  std::uint64_t busy = 0;        ///< 503: every stream slot taken
  std::uint64_t guesses = 0;     ///< 404 under /a/: an unknown token
  std::uint64_t otherPaths = 0;  ///< 404 elsewhere
  std::uint64_t failed = 0;      ///< 500: the tools did not start
  std::uint64_t malformed = 0;   ///< no valid head (too big, bad syntax)
  std::uint64_t timedOut = 0;    ///< no whole head within the deadline
  std::uint64_t crowdedOut = 0;  ///< closed to make room for a newcomer
  std::uint64_t unlogged = 0;    ///< streams served without lines of their own
  std::uint64_t total() const {
    return busy + guesses + otherPaths + failed + malformed + timedOut + crowdedOut + unlogged;
  }
};

// "busy=3 guesses=120" for the counts that are not zero.
std::string tallyText(const Tally& t) {
  std::string out;
  auto part = [&](const char* name, std::uint64_t n) {
    if (n == 0) return;
    if (!out.empty()) out += ' ';
    out += strf("%s=%llu", name, static_cast<unsigned long long>(n));
  };
  part("busy", t.busy);
  part("guesses", t.guesses);
  part("other-paths", t.otherPaths);
  part("failed", t.failed);
  part("malformed", t.malformed);
  part("timed-out", t.timedOut);
  part("crowded-out", t.crowdedOut);
  part("streams-unlogged", t.unlogged);
  return out;
}

// One running stream, listed process-wide so that the end of its playback can
// end it.
struct Stream {
  std::string token;
  ConnPtr conn;
  /// The running pair, under streamsMu; null while none runs (before the
  /// first, between two, while paused).
  std::shared_ptr<platform::Process> ytdlp, ffmpeg;
  std::atomic<bool> ended{false};
  term::StopSignal endSignal;  ///< raised with ended
  bool quiet = false;          ///< over the interval's budget: no lines of its own
  /// The playback's control, under controlMu: held only for short calls, and
  /// null from the stream's end on, so the control is never touched once
  /// endAudioLink has returned.
  std::mutex controlMu;
  const term::PlaybackControl* control = nullptr;
};

std::mutex streamsMu;
std::vector<std::shared_ptr<Stream>>& liveStreams() {
  static std::vector<std::shared_ptr<Stream>> v;
  return v;
}

void endStreamLocked(Stream& s);

// An IPv4 client of the dual-stack listener as plain IPv4.
net::ip::address plainAddress(net::ip::address a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
  return a;
}

// "address:port", IPv6 in brackets.
std::string endpointText(const net::ip::address& a, unsigned short port) {
  if (a.is_v6()) return strf("[%s]:%d", a.to_string().c_str(), static_cast<int>(port));
  return strf("%s:%d", a.to_string().c_str(), static_cast<int>(port));
}

// The tool-pair errors name the step ("yt-dlp start: ..."); the browser is
// told the tool only.
std::string startErrorText(const std::string& m) {
  for (std::string_view tool : {"yt-dlp", "ffmpeg"}) {
    std::string step = std::string(tool) + " start: ";
    if (startsWith(m, step)) return std::string(tool) + ": " + m.substr(step.size());
  }
  return m;
}

template <class Body>
std::string headText(const http::response<Body>& res) {
  std::ostringstream os;
  os << res.base();
  return os.str();
}

template <class Body>
std::string messageText(const http::response<Body>& res) {
  std::ostringstream os;
  os << res;
  return os.str();
}

// A plain-text answer (404, 500, 503); the text gets a line feed. HEAD gets
// the same header and no body.
std::string plainAnswer(const Asked& q, http::status status, const std::string& text) {
  http::response<http::string_body> res{status, q.version};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = text + "\n";
  res.keep_alive(q.keepAlive);
  res.prepare_payload();
  return q.head ? headText(res) : messageText(res);
}

// The head of a stream's answer. HTTP/1.0 has no chunked coding: there the
// body ends with the connection.
std::string streamHead(const Asked& q) {
  http::response<http::empty_body> res{http::status::ok, q.version};
  res.set(http::field::content_type, "audio/mpeg");
  res.set(http::field::cache_control, "no-cache");
  res.keep_alive(q.keepAlive);
  if (q.version >= 11) res.chunked(true);
  else if (!q.head) res.keep_alive(false);
  return headText(res);
}

bool temporaryAcceptError(const boost::system::error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space || ec == net::error::no_memory ||
         ec == net::error::connection_aborted || ec == net::error::connection_reset;
}

class Server {
 public:
  net::io_context ctx{1};  // first: the sockets and timers below belong to it
  tcp::acceptor acceptor{ctx};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work{ctx.get_executor()};

  Server() = default;
  ~Server() { shutdown(); }

  // The field of Tally that counts one kind of request not served.
  using Kind = std::uint64_t Tally::*;

  Status run() {
    accept();
    try {
      thread_ = std::thread([this] {
        for (;;) {
          try {
            ctx.run();
            return;
          } catch (const std::exception& e) {
            vlog("browser audio fallback server: %s", e.what());
          }
        }
      });
    } catch (const std::system_error& e) {
      return fail(e.what());
    }
    return {};
  }

  /// Closes the listener and every connection, ends every stream and waits
  /// for their threads.
  void shutdown() {
    if (!thread_.joinable()) return;
    closing_ = true;
    net::post(ctx, [this] { closeAll(); });
    {
      std::lock_guard lk(streamsMu);
      for (auto& s : liveStreams())
        if (&s->conn->server == this) endStreamLocked(*s);
    }
    {
      std::unique_lock lk(slotsMu_);
      slotsCv_.wait(lk, [this] { return streams_ == 0; });
    }
    work.reset();
    thread_.join();
  }

  // Runs on a stream's thread: data goes out on the network thread; returns
  // that write's outcome.
  boost::system::error_code send(const ConnPtr& c, std::string_view data) {
    std::promise<boost::system::error_code> done;
    auto result = done.get_future();
    net::post(ctx, [&done, c, data] {
      if (!c->socket.is_open()) return done.set_value(net::error::not_connected);
      net::async_write(c->socket, net::buffer(data.data(), data.size()),
                       [&done](const boost::system::error_code& ec, std::size_t) { done.set_value(ec); });
    });
    return result.get();
  }

  /// Network thread: whether the stream starting now may log lines of its
  /// own; one that may not is counted for the summary instead.
  bool logThisStream(const ConnPtr& c) {
    const auto now = std::chrono::steady_clock::now();
    if (now - streamWindowStart_ >= std::chrono::milliseconds(summaryIntervalMs.load())) {
      streamWindowStart_ = now;
      streamsLogged_ = 0;
    }
    if (streamsLogged_ < streamsLoggedPerInterval.load()) {
      ++streamsLogged_;
      return true;
    }
    count(c, &Tally::unlogged);
    return false;
  }

  /// Network thread: counts a request from c not served, for the summary.
  void count(const ConnPtr& c, Kind kind) {
    if (closing_) return;  // the last summary is written; no timer may outlive the server
    if (tallies_.empty() && others_.total() == 0) {
      windowStart_ = std::chrono::steady_clock::now();
      summaryTimer_.expires_after(std::chrono::milliseconds(summaryIntervalMs.load()));
      summaryTimer_.async_wait([this](boost::system::error_code ec) {
        if (!ec) logSummary();
      });
    }
    auto it = std::find_if(tallies_.begin(), tallies_.end(), [&](const auto& e) { return e.first == c->addr; });
    if (it != tallies_.end()) ++(it->second.*kind);
    else if (tallies_.size() < kSummaryAddresses) ++(tallies_.emplace_back(c->addr, Tally{}).second.*kind);
    else ++(others_.*kind);
  }

  /// Network thread: one line per address counted since the last summary.
  void logSummary() {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - windowStart_);
    for (const auto& [addr, t] : tallies_)
      vlog("audio requests from %s in %llds: %s", addr.to_string().c_str(),
           static_cast<long long>(secs.count()), tallyText(t).c_str());
    if (others_.total() > 0)
      vlog("audio requests from other addresses in %llds: %s", static_cast<long long>(secs.count()),
           tallyText(others_).c_str());
    tallies_.clear();
    others_ = Tally{};
  }

  /// Network thread: closes c now.
  void drop(const ConnPtr& conn) {
    // conn may be the very element of pool_ or streaming_ that is removed
    // here (closeAll passes those): hold a reference of our own.
    const ConnPtr c = conn;
    leavePool(c);
    streaming_.erase(c);
    ++c->deadlineGen;
    c->deadline.cancel();
    boost::system::error_code ec;
    c->socket.close(ec);
  }

 private:
  void accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket s) {
      if (ec == net::error::operation_aborted || closing_) return;
      if (ec) {
        if (!temporaryAcceptError(ec)) {
          vlog("browser audio fallback server: %s", ec.message().c_str());
          return;
        }
        // Out of descriptors or memory for now: try again a little later.
        backoff_ = std::min<std::chrono::milliseconds>(
            std::max<std::chrono::milliseconds>(backoff_ * 2, std::chrono::milliseconds(5)), std::chrono::seconds(1));
        retry_.expires_after(backoff_);
        retry_.async_wait([this](boost::system::error_code wec) {
          if (!wec && !closing_) accept();
        });
        return;
      }
      backoff_ = std::chrono::milliseconds(0);
      boost::system::error_code rec;
      auto ep = s.remote_endpoint(rec);
      if (!rec) {
        auto c = std::make_shared<Conn>(*this, std::move(s));
        c->addr = plainAddress(ep.address());
        c->from = endpointText(c->addr, ep.port());
        await(c);
      }
      accept();
    });
  }

  void closeAll() {
    boost::system::error_code ec;
    acceptor.close(ec);
    retry_.cancel();
    while (!pool_.empty()) drop(pool_.front());
    while (!streaming_.empty()) drop(*streaming_.begin());
    summaryTimer_.cancel();
    logSummary();
  }

  void leavePool(const ConnPtr& c) {
    if (!c->waiting) return;
    c->waiting = false;
    pool_.remove(c);
  }

  // Makes room in the pool for one more connection from addr: closes the
  // longest waiting connection of addr when it holds its share, else, when
  // the pool is full, the longest waiting one among the addresses that hold
  // the most. The pool is ordered from least to most recently active, so the
  // first match is the one; an address's place in any order plays no part.
  void makeRoom(const net::ip::address& addr) {
    std::map<net::ip::address, std::size_t> held;
    for (const auto& c : pool_) ++held[c->addr];
    ConnPtr victim;
    if (held[addr] >= kMaxWaitingPerAddress) {
      for (const auto& c : pool_)
        if (c->addr == addr) {
          victim = c;
          break;
        }
    } else if (pool_.size() >= kMaxWaiting) {
      std::size_t most = 0;
      for (const auto& [a, n] : held) most = std::max(most, n);
      for (const auto& c : pool_)
        if (held[c->addr] == most) {
          victim = c;
          break;
        }
    }
    if (!victim) return;
    count(victim, &Tally::crowdedOut);
    drop(victim);
  }

  void armDeadline(const ConnPtr& c) {
    c->deadline.expires_after(std::chrono::milliseconds(requestTimeoutMs.load()));
    c->deadline.async_wait([this, w = std::weak_ptr<Conn>(c), gen = ++c->deadlineGen](boost::system::error_code ec) {
      auto c = w.lock();
      if (ec || !c || c->deadlineGen != gen) return;
      // A browser's idle keep-alive connection ending is no request.
      if (c->requests == 0 || c->buf.size() > 0) count(c, &Tally::timedOut);
      drop(c);
    });
  }

  // Waits for c's next request.
  void await(const ConnPtr& c) {
    if (closing_) return drop(c);
    streaming_.erase(c);
    if (c->waiting) pool_.remove(c);
    else makeRoom(c->addr);
    c->waiting = true;
    pool_.push_back(c);
    armDeadline(c);
    c->parser.emplace();
    c->parser->body_limit(kBodyLimit);  // the head keeps Beast's 8 KiB
    http::async_read(c->socket, c->buf, *c->parser,
                     [this, c](boost::system::error_code ec, std::size_t) { onRequest(c, ec); });
  }

  // Writes a whole answer, then waits for the next request or closes.
  void answer(const ConnPtr& c, std::string text, bool keepAlive) {
    auto data = std::make_shared<std::string>(std::move(text));
    net::async_write(c->socket, net::buffer(*data),
                     [this, c, data, keepAlive](boost::system::error_code ec, std::size_t) {
                       if (ec || !keepAlive) {
                         boost::system::error_code sec;
                         if (!ec) c->socket.shutdown(tcp::socket::shutdown_send, sec);
                         return drop(c);
                       }
                       await(c);
                     });
  }

  void onRequest(const ConnPtr& c, boost::system::error_code ec) {
    if (ec) {
      // A head the parser refused (too big, bad syntax, cut short) is a
      // request not served. The end of a connection between requests, a
      // socket error, or a connection closed here (whose read ends with an
      // error that differs between systems) is none.
      static const auto& parserErrors = http::make_error_code(http::error::end_of_stream).category();
      if (c->socket.is_open() && ec.category() == parserErrors && ec != http::error::end_of_stream)
        count(c, &Tally::malformed);
      return drop(c);
    }
    ++c->requests;
    const auto& req = c->parser->get();
    Asked q{req.version(), req.keep_alive(), req.method() == http::verb::head};
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    std::optional<AudioRegEntry> entry;
    std::string token;
    if (startsWith(path, kPrefix)) {
      token = std::string(path.substr(kPrefix.size()));
      entry = lookupAudio(token);
    }
    if (!entry) {
      count(c, startsWith(path, kPrefix) ? &Tally::guesses : &Tally::otherPaths);
      return answer(c, plainAnswer(q, http::status::not_found, "404 page not found"), q.keepAlive);
    }
    // HEAD starts nothing: the head a stream would have, and no body.
    if (q.head) return answer(c, streamHead(q), q.keepAlive);
    if (!takeStream()) {
      count(c, &Tally::busy);
      return answer(c, plainAnswer(q, http::status::service_unavailable, "503 too busy, sorry"), q.keepAlive);
    }
    leavePool(c);
    ++c->deadlineGen;
    c->deadline.cancel();
    streaming_.insert(c);
    try {
      // The slot goes back only after the connection is released: shutdown
      // waits for the slots, then destroys the io_context that the
      // connection's timer belongs to. (An init-capture: a plain capture of
      // c would be const, and std::move would copy it.)
      std::thread([this, conn = c, q, token, e = *entry, quiet = !logThisStream(c)]() mutable {
        stream(std::move(conn), std::move(q), std::move(token), std::move(e), quiet);
        conn.reset();
        giveStream();
      }).detach();
    } catch (const std::system_error& e) {
      giveStream();
      vlog("browser audio fallback server: %s", e.what());
      drop(c);
    }
  }

  bool takeStream() {
    std::lock_guard lk(slotsMu_);
    if (streams_ >= kMaxStreams) return false;
    ++streams_;
    return true;
  }
  void giveStream() {
    // Notified under the lock: once shutdown sees no stream it destroys the
    // condition variable.
    std::lock_guard lk(slotsMu_);
    --streams_;
    slotsCv_.notify_all();
  }

  // A stream's own thread: runs the tools and copies ffmpeg's MP3 to the
  // browser until ffmpeg's output ends, the browser goes away or the stream
  // is ended. With a playback control it follows the caller's pause and
  // seek on the same connection instead, until the browser goes away or the
  // stream is ended.
  // The caller gives the slot back once this has returned and the
  // connection it was handed is released.
  void stream(ConnPtr c, Asked q, std::string token, AudioRegEntry entry, bool quiet) {
    auto elapsed = std::chrono::steady_clock::now() - entry.startedAt;
    if (!quiet)
      vlog("audio stream start: token=%s url=%s elapsed=%s from=%s", token.c_str(), entry.ytURL.c_str(),
           durationText(elapsed).c_str(), c->from.c_str());

    auto live = std::make_shared<Stream>();
    live->quiet = quiet;
    live->token = token;
    live->conn = c;
    bool controlled = false;
    {
      // A stream started while its link was being closed ends at once. The
      // control is taken from the registry under the same lock that
      // endAudioLink holds while it revokes the token.
      std::lock_guard lk(streamsMu);
      liveStreams().push_back(live);
      auto now = lookupAudio(token);
      if (closing_ || !now) endStreamLocked(*live);
      else if (now->control) {
        std::lock_guard ck(live->controlMu);
        live->control = now->control;
        controlled = true;
      }
    }
    struct Unlist {
      std::shared_ptr<Stream> live;
      ~Unlist() {
        std::lock_guard lk(streamsMu);
        std::erase(liveStreams(), live);
      }
    } unlist{live};
    if (live->ended) return;  // its connection is being dropped
    if (controlled) return followControl(c, q, token, entry.ytURL, *live);

    auto started = proc::startToolPair({browserYtdlpArgs(entry.ytURL), browserFfmpegArgs(elapsed), false, true});
    if (!started) return answerStartFailure(c, q, started.error().message);
    proc::ToolPair& pair = *started;
    publish(*live, pair);
    PairGuard guard{pair, token, true, quiet};
    platform::HandleReader out(std::move(pair.ffmpegOut));

    const bool chunked = q.version >= 11;
    const bool keepAlive = chunked && q.keepAlive;
    std::uint64_t sent = 0;
    bool ok = !send(c, streamHead(q));
    if (ok) ok = copy(c, chunked, out, *live, sent);
    if (ok && !live->ended && chunked) ok = !send(c, "0\r\n\r\n");
    const bool again = ok && !live->ended && keepAlive;
    net::post(ctx, [this, c, again] {
      if (again) return await(c);
      boost::system::error_code ec;
      c->socket.shutdown(tcp::socket::shutdown_send, ec);
      drop(c);
    });
  }

  // Kills a stream's pair and reaps it in the background; the end line is
  // logged once the reaping is done unless the stream goes on.
  struct PairGuard {
    proc::ToolPair& pair;
    std::string token;
    bool last = true;    ///< the stream's last pair: log its end
    bool quiet = false;  ///< Stream::quiet
    ~PairGuard() {
      proc::finishToolPair(pair, false, [token = token, last = last, quiet = quiet](platform::Process&,
                                                                                     platform::Process& ff) {
        if (quiet) return;
        std::string f(trimSpace(ff.stderrText()));
        if (!f.empty()) vlog("audio ffmpeg stderr: %s", f.c_str());
        if (last) vlog("audio stream end: token=%s", token.c_str());
      });
    }
  };

  // The stream's running pair, for endStreamLocked to kill; killed at once
  // when the stream has ended meanwhile.
  static void publish(Stream& live, const proc::ToolPair& pair) {
    std::lock_guard lk(streamsMu);
    live.ytdlp = pair.ytdlp;
    live.ffmpeg = pair.ffmpeg;
    if (live.ended) {
      pair.ytdlp->kill();
      pair.ffmpeg->kill();
    }
  }

  // A 500 for tools that could not start, before any byte of the answer.
  void answerStartFailure(const ConnPtr& c, const Asked& q, const std::string& message) {
    std::string text = plainAnswer(q, http::status::internal_server_error, startErrorText(message));
    net::post(ctx, [this, c, text, keep = q.keepAlive] {
      if (closing_) return drop(c);
      count(c, &Tally::failed);
      armDeadline(c);  // bounds the write, as for any waiting connection
      answer(c, text, keep);
    });
  }

  // Holds a stretch of a controlled stream no further ahead of the picture
  // than the lead.
  struct Pacer {
    Stream& live;
    const term::StopSignal& cut;
    double start = 0;        ///< where in the video the stretch's sound begins (s)
    std::uint64_t body = 0;  ///< MP3 bytes of the stretch sent so far

    /// Waits until n more bytes of MP3 are no further ahead of the picture
    /// than the lead; false when the stretch was cut or the stream ended
    /// first.
    bool wait(std::size_t n) {
      const double end = start + static_cast<double>(body + n) / kMp3BytesPerSecond;
      for (;;) {
        if (cut.raised()) return false;
        auto seen = look(live);
        if (!seen) return false;
        // The clock runs from the picture's first frame of this epoch;
        // until then the sound waits at the stretch's start. The picture's
        // own progress does not hold it back: on a slow line the picture
        // drops frames to keep to the clock.
        const double at = clockOf(live).value_or(seen->second.position);
        const double ahead = end - (at + kLeadSeconds);
        if (ahead <= 0) return true;
        const auto nap = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::duration<double>(ahead)),
                                    std::chrono::milliseconds(10), kPaceRecheck);
        if (cut.waitFor(nap)) return false;
      }
    }
  };

  // Copies ffmpeg's output to the browser (as chunks when chunked) until it
  // ends or the stream is ended; false when a write failed (the browser went
  // away). sent counts the bytes written. With a pacer each read waits for
  // the picture before it is sent, and a cut stretch ends the copy.
  bool copy(const ConnPtr& c, bool chunked, platform::HandleReader& out, const Stream& live, std::uint64_t& sent,
            Pacer* pacer = nullptr) {
    std::array<std::uint8_t, kCopyBuffer> buf;
    std::string piece;
    while (!live.ended) {
      auto n = out.read(buf);
      if (!n) break;
      if (*n == 0) continue;
      if (pacer && !pacer->wait(*n)) break;
      piece.clear();
      if (chunked) piece = strf("%lx\r\n", static_cast<unsigned long>(*n));
      piece.append(reinterpret_cast<const char*>(buf.data()), *n);
      if (chunked) piece += "\r\n";
      if (send(c, piece)) return false;
      sent += piece.size();
      if (pacer) pacer->body += *n;
    }
    return true;
  }

  // What the stream needs of its control, read in one short hold: the change
  // token (taken first, so a change after the snapshot raises it) and the
  // state. nullopt once the stream has ended.
  static std::optional<std::pair<term::StopToken, term::PlaybackControl::Snapshot>> look(Stream& live) {
    std::lock_guard lk(live.controlMu);
    if (!live.control) return std::nullopt;
    auto change = live.control->changeToken();
    return std::pair{change, live.control->snapshot()};
  }

  // The playback clock's position, in one short hold; nullopt while it does
  // not run (or the stream has ended).
  static std::optional<double> clockOf(Stream& live) {
    std::lock_guard lk(live.controlMu);
    return live.control ? live.control->clockPosition() : std::nullopt;
  }

  // The stream of a playback with a control. Each stretch of play runs a
  // pair from the control's position; a pause or a seek kills it. While
  // paused nothing is sent and no tool runs; the answer's chunks go on
  // across stretches, and the MP3 frames of one stretch follow the last one.
  // The sound goes out by the playback clock, at most the lead ahead of it,
  // so a browser falls silent soon after a pause.
  // The end of the sound ends the answer, as without a control.
  void followControl(const ConnPtr& c, const Asked& q, const std::string& token, const std::string& url,
                     Stream& live) {
    const bool chunked = q.version >= 11;
    const std::string head = streamHead(q);
    bool headSent = false, ok = true, endLogged = false, finished = false;
    std::uint64_t sent = 0;
    auto sendHead = [&] {
      if (!headSent) {
        headSent = true;
        ok = !send(c, head);
        if (ok) sent += head.size();
      }
      return ok;
    };
    for (int stretch = 0; ok && !live.ended; ++stretch) {
      auto seen = look(live);
      if (!seen) break;
      const auto& [change, snap] = *seen;
      // Raised by the next change or the stream's end; each wait below
      // watches it, and it kills a running pair.
      auto cut = std::make_shared<term::StopSignal>();
      auto onChange = change.onRaise([cut] { cut->raise(); });
      auto onEnd = live.endSignal.token().onRaise([cut] { cut->raise(); });
      if (snap.paused) {
        if (!sendHead()) break;
        if (!live.quiet)
          vlog("audio stream paused: token=%s sent=%llu", token.c_str(), static_cast<unsigned long long>(sent));
        while (!cut->waitFor(std::chrono::hours(1))) {
        }
        continue;
      }
      // A held arrow key seeks many times a second: tools start only once
      // the control has stayed as it is for a moment.
      if (stretch > 0 && cut->waitFor(kSettle)) continue;
      if (!live.quiet)
        vlog("audio stream from %.1f s: token=%s sent=%llu", snap.position, token.c_str(),
             static_cast<unsigned long long>(sent));
      auto started = proc::startToolPair({browserYtdlpArgs(url, snap.position),
                                          browserFfmpegArgs(std::chrono::nanoseconds(0), sent > head.size()), false, true});
      if (!started) {
        if (!headSent) return answerStartFailure(c, q, started.error().message);
        if (!live.quiet) vlog("audio stream restart: token=%s: %s", token.c_str(), started.error().message.c_str());
        break;
      }
      proc::ToolPair& pair = *started;
      publish(live, pair);
      PairGuard guard{pair, token, true, live.quiet};
      auto onCut = cut->token().onRaise([yt = pair.ytdlp, ff = pair.ffmpeg] {
        yt->kill();
        ff->kill();
      });
      platform::HandleReader out(std::move(pair.ffmpegOut));
      Pacer pacer{live, *cut, snap.position};
      if (sendHead()) ok = copy(c, chunked, out, live, sent, &pacer);
      if (!ok || live.ended || !cut->raised()) {
        // Ended by the browser, the link or the end of the sound; at the end
        // of the sound the answer ends as it does without a control.
        finished = ok && !live.ended;
        endLogged = true;
        break;
      }
      guard.last = false;
    }
    bool again = false;
    if (finished) {
      if (chunked) ok = !send(c, "0\r\n\r\n");
      again = ok && !live.ended && chunked && q.keepAlive;
    }
    if (!endLogged && !live.quiet) vlog("audio stream end: token=%s", token.c_str());
    net::post(ctx, [this, c, again] {
      if (again) return await(c);
      boost::system::error_code ec;
      c->socket.shutdown(tcp::socket::shutdown_send, ec);
      drop(c);
    });
  }

  std::atomic<bool> closing_{false};
  net::steady_timer retry_{ctx};
  std::chrono::milliseconds backoff_{0};
  std::list<ConnPtr> pool_;     // network thread; least recently active first
  // The summary of requests not served (network thread): the addresses of
  // this interval in the order they came, at most kSummaryAddresses.
  std::vector<std::pair<net::ip::address, Tally>> tallies_;
  Tally others_;
  std::chrono::steady_clock::time_point windowStart_;
  net::steady_timer summaryTimer_{ctx};
  std::chrono::steady_clock::time_point streamWindowStart_;  // network thread
  std::int64_t streamsLogged_ = 0;                            // in the interval from streamWindowStart_
  std::set<ConnPtr> streaming_;  // network thread
  std::mutex slotsMu_;
  std::condition_variable slotsCv_;
  int streams_ = 0;
  std::thread thread_;
};

Conn::Conn(Server& s, tcp::socket sock) : server(s), socket(std::move(sock)), deadline(s.ctx) {}

// Under streamsMu. Kills the tools (which ends the copy loop's read) and
// closes the connection (which ends a write the browser is not taking).
void endStreamLocked(Stream& s) {
  s.ended = true;
  {
    std::lock_guard lk(s.controlMu);
    s.control = nullptr;
  }
  s.endSignal.raise();
  if (s.ytdlp) s.ytdlp->kill();
  if (s.ffmpeg) s.ffmpeg->kill();
  net::post(s.conn->server.ctx, [c = s.conn] { c->server.drop(c); });
}

}  // namespace

void setAudioRequestTimeout(std::chrono::milliseconds d) { requestTimeoutMs = d.count(); }
void setAudioSummaryInterval(std::chrono::milliseconds d) { summaryIntervalMs = d.count(); }
void setAudioStreamsLogged(int n) { streamsLoggedPerInterval = n; }

void endAudioLink(const std::string& token) {
  std::lock_guard lk(streamsMu);
  if (!revokeAudio(token)) return;
  int n = 0;
  for (auto& s : liveStreams())
    if (s->token == token && !s->ended) {
      endStreamLocked(*s);
      ++n;
    }
  vlog("audio link closed: token=%s streams=%d", token.c_str(), n);
}

struct AudioServer::Impl {
  Server server;
  int port = 0;
};

namespace {
std::optional<int> parsePort(const std::string& text) {
  auto port = parseInt(text);
  if (!port || *port < 0 || *port > 65535 || text.empty() || !(text[0] >= '0' && text[0] <= '9')) return std::nullopt;
  return static_cast<int>(*port);
}
}  // namespace

Result<std::unique_ptr<AudioServer>> AudioServer::listen(const std::string& portText, const std::string& bindAddress) {
  // "[::1]:18080" for an IPv6 address, as URLs write it.
  const std::string host = contains(bindAddress, ":") ? "[" + bindAddress + "]" : bindAddress;
  auto where = [&](const std::string& why) {
    return strf("listen tcp %s:%s: %s", host.c_str(), portText.c_str(), why.c_str());
  };
  auto port = parsePort(portText);
  if (!port) return fail(where("unknown port"));
  std::optional<net::ip::address> only;
  if (!bindAddress.empty()) {
    boost::system::error_code aec;
    only = net::ip::make_address(bindAddress, aec);
    if (aec) return fail(where("not an IP address"));
  }

  auto impl = std::make_unique<Impl>();
  tcp::acceptor& a = impl->server.acceptor;
  boost::system::error_code ec;
  tcp::endpoint ep;
  if (only) {
    ep = tcp::endpoint(*only, static_cast<unsigned short>(*port));
    a.open(ep.protocol(), ec);
  } else {
    // Dual-stack where the system has IPv6, plain IPv4 otherwise.
    ep = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(*port));
    a.open(tcp::v6(), ec);
    if (!ec) a.set_option(net::ip::v6_only(false), ec);
    if (ec) {
      a.close(ec);
      ep = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(*port));
      a.open(tcp::v4(), ec);
    }
  }
  if (ec) return fail(where(ec.message()));
#ifndef _WIN32
  // Lets a restarted door take back a port whose old connections linger in
  // TIME_WAIT. On Windows the same option would let two doors share a port.
  a.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  a.bind(ep, ec);
  if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail(where(ec.message()));
  impl->port = a.local_endpoint(ec).port();
  if (auto ok = impl->server.run(); !ok) return fail(where(ok.error().message));
  return std::unique_ptr<AudioServer>(new AudioServer(std::move(impl)));
}

AudioServer::AudioServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AudioServer::~AudioServer() = default;

int AudioServer::port() const { return impl_->port; }

std::vector<std::string> browserYtdlpArgs(const std::string& url, double startAt) {
  std::vector<std::string> args = {"--no-warnings", "--quiet", "-f", "ba/b"};
  auto from = proc::ytdlpStartAtArgs(startAt);
  args.insert(args.end(), from.begin(), from.end());
  // yt-dlp's own ffmpeg cuts the download; for an audio-only MP4 it would
  // pick a container that cannot be written to a pipe.
  if (!from.empty()) args.insert(args.end(), {"--downloader-args", "ffmpeg_o:-f matroska"});
  args.insert(args.end(), {"-o", "-", url});
  return args;
}

std::vector<std::string> browserFfmpegArgs(std::chrono::nanoseconds elapsed, bool continued) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-i", "pipe:0", "-vn"};
  if (elapsed.count() > 0) args.insert(args.end(), {"-ss", strf("%.3f", static_cast<double>(elapsed.count()) / 1e9)});
  args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"});
  // Frames that follow earlier frames of the same answer: no ID3 tag and no
  // Xing header in the middle of the stream.
  if (continued) args.insert(args.end(), {"-id3v2_version", "0", "-write_xing", "0"});
  args.push_back("pipe:1");
  return args;
}

namespace {
// A plain pointer: a process that ends without stopAudioServer (a signal's
// exit) must not run the server's shutdown among the static destructors.
std::atomic<AudioServer*>& runningServer() {
  static std::atomic<AudioServer*> s{nullptr};
  return s;
}
}  // namespace

void stopAudioServer() {
  // Taken out first: a second call finds nothing to stop.
  std::unique_ptr<AudioServer> s(runningServer().exchange(nullptr));
  if (s) vlog("browser audio fallback: stopping");
}

std::unique_ptr<AudioServer> openAudioServer(const std::string& portSetting, const std::string& bindSetting) {
  const std::string portText = portSetting.empty() ? "18080" : portSetting;
  if (equalsIgnoreCase(portText, "off")) {
    vlog("browser audio fallback: off (VIDLARK_AUDIO_PORT=off)");
    return nullptr;
  }
  if (boost::system::error_code ec; !bindSetting.empty() && (net::ip::make_address(bindSetting, ec), ec)) {
    // Listening everywhere instead would open what the sysop meant to close.
    vlog("browser audio fallback: VIDLARK_AUDIO_BIND=%s is not an IP address (disabled)", quote(bindSetting).c_str());
    return nullptr;
  }
  Result<std::unique_ptr<AudioServer>> server = std::unexpected(Error{""});
  if (!parsePort(portText)) {
    vlog("browser audio fallback: VIDLARK_AUDIO_PORT=%s is not a port (0 to 65535); taking a free one",
         quote(portText).c_str());
  } else {
    server = AudioServer::listen(portText, bindSetting);
    if (!server) vlog("browser audio fallback: %s; taking a free port", server.error().message.c_str());
  }
  if (!server) server = AudioServer::listen("0", bindSetting);
  if (!server) {
    vlog("browser audio fallback: cannot bind listener: %s (disabled)", server.error().message.c_str());
    return nullptr;
  }
  vlog("browser audio fallback: listening on %s port %d",
       bindSetting.empty() ? "all interfaces" : quote(bindSetting).c_str(), (*server)->port());
  return std::move(*server);
}

void startAudioServer() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto server = openAudioServer(platform::getEnv("VIDLARK_AUDIO_PORT").value_or(""),
                                  platform::getEnv("VIDLARK_AUDIO_BIND").value_or(""));
    if (!server) return;
    std::string host = platform::getEnv("VIDLARK_HOSTNAME").value_or("");
    if (host.empty()) host = "localhost";
    baseURL() = strf("http://%s:%d/a/", host.c_str(), server->port());
    runningServer() = server.release();
    vlog("browser audio fallback: advertise base %s", baseURL().c_str());
  });
}

const std::string& audioBaseURL() { return baseURL(); }

}  // namespace vidlark::audio
