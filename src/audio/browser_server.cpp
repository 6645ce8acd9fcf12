#include "audio/browser_server.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "audio/asio.h"
#include "audio/duration_text.h"
#include "audio/token_registry.h"
#include "base/text.h"
#include "platform/handle.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "proc/tool_pair.h"

namespace vidlark::audio {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view kPrefix = "/a/";
constexpr std::size_t kCopyBuffer = 4096;
// Bounds on what strangers on the network can make one door spend: each
// stream runs a yt-dlp and an ffmpeg, each connection a thread.
constexpr int kMaxStreams = 4;
constexpr int kMaxConnections = 32;
// A connection must deliver a whole request head this soon after it opens
// or after its previous answer; silent connections would hold threads.
std::atomic<std::int64_t> requestTimeoutMs{15000};

std::string& baseURL() {
  static std::string url;
  return url;
}

// Counts of connections and streams, and the deadlines of connections
// waiting for a request, which a watchdog task enforces by shutting the
// socket down: that ends the blocked read in the connection's own thread.
class Limits {
 public:
  Limits() : watchdog_([this] { watch(); }) {}
  ~Limits() {
    {
      std::lock_guard lk(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    watchdog_.join();
  }

  bool takeConnection() { return take(connections_, kMaxConnections); }
  void giveConnection() { give(connections_); }
  bool takeStream() { return take(streams_, kMaxStreams); }
  void giveStream() { give(streams_); }

  /// s must stay open until clearDeadline(&s).
  void setDeadline(tcp::socket* s) {
    std::lock_guard lk(mu_);
    deadlines_[s] = std::chrono::steady_clock::now() + std::chrono::milliseconds(requestTimeoutMs.load());
    cv_.notify_all();
  }
  void clearDeadline(tcp::socket* s) {
    std::lock_guard lk(mu_);
    deadlines_.erase(s);
  }

 private:
  bool take(int& count, int max) {
    std::lock_guard lk(mu_);
    if (count >= max) return false;
    ++count;
    return true;
  }
  void give(int& count) {
    std::lock_guard lk(mu_);
    --count;
  }
  void watch() {
    std::unique_lock lk(mu_);
    while (!quit_) {
      auto now = std::chrono::steady_clock::now();
      auto next = now + std::chrono::hours(1);
      for (auto it = deadlines_.begin(); it != deadlines_.end();) {
        if (it->second <= now) {
          boost::system::error_code ec;
          it->first->shutdown(tcp::socket::shutdown_both, ec);
          it = deadlines_.erase(it);
        } else {
          next = std::min(next, it->second);
          ++it;
        }
      }
      cv_.wait_until(lk, next);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int connections_ = 0, streams_ = 0;
  std::map<tcp::socket*, std::chrono::steady_clock::time_point> deadlines_;
  bool quit_ = false;
  std::thread watchdog_;
};

// One accepted connection. The socket belongs to the server's io_context,
// which must outlive it: the context is shared, and the socket goes first.
struct Connection {
  std::shared_ptr<net::io_context> ctx;
  std::shared_ptr<Limits> limits;
  tcp::socket socket;
};

constexpr std::string_view kBusyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 20\r\nConnection: close\r\n\r\n503 too busy, sorry\n";

// "address:port", IPv6 in brackets; an IPv4 client of the dual-stack
// listener shows as plain IPv4.
std::string remoteText(const tcp::socket& s) {
  boost::system::error_code ec;
  auto ep = s.remote_endpoint(ec);
  if (ec) return "";
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped())
    addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
  if (addr.is_v6()) return strf("[%s]:%d", addr.to_string().c_str(), static_cast<int>(ep.port()));
  return strf("%s:%d", addr.to_string().c_str(), static_cast<int>(ep.port()));
}

// A plain-text answer (404, 500); the text gets a line feed. Returns whether
// the connection can take another request.
bool writePlain(tcp::socket& s, const http::request<http::string_body>& req, http::status status,
                const std::string& text) {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = text + "\n";
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  boost::system::error_code ec;
  http::write(s, res, ec);
  return !ec && res.keep_alive();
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

// Streams the sound of the video registered under token. Returns whether
// the connection can take another request.
bool audioHandler(tcp::socket& s, const http::request<http::string_body>& req, const std::string& token,
                  const std::string& from, Limits& limits) {
  auto entry = lookupAudio(token);
  if (!entry) return writePlain(s, req, http::status::not_found, "404 page not found");
  if (!limits.takeStream()) {
    vlog("audio stream refused: token=%s from=%s: %d streams running", token.c_str(), from.c_str(), kMaxStreams);
    return writePlain(s, req, http::status::service_unavailable, "503 too busy, sorry");
  }
  struct StreamSlot {
    Limits& limits;
    ~StreamSlot() { limits.giveStream(); }
  } slot{limits};
  auto elapsed = std::chrono::steady_clock::now() - entry->startedAt;
  vlog("audio stream start: token=%s url=%s elapsed=%s from=%s", token.c_str(), entry->ytURL.c_str(),
       durationText(elapsed).c_str(), from.c_str());

  auto started = proc::startToolPair({browserYtdlpArgs(entry->ytURL), browserFfmpegArgs(elapsed), false, true});
  if (!started) return writePlain(s, req, http::status::internal_server_error, startErrorText(started.error().message));
  proc::ToolPair& pair = *started;
  struct PairGuard {
    proc::ToolPair& pair;
    std::string token;
    ~PairGuard() {
      proc::finishToolPair(pair, false, [token = token](platform::Process&, platform::Process& ff) {
        std::string f(trimSpace(ff.stderrText()));
        if (!f.empty()) vlog("audio ffmpeg stderr: %s", f.c_str());
        vlog("audio stream end: token=%s", token.c_str());
      });
    }
  } guard{pair, token};
  platform::HandleReader out(std::move(pair.ffmpegOut));

  http::response<http::buffer_body> res{http::status::ok, req.version()};
  res.set(http::field::content_type, "audio/mpeg");
  res.set(http::field::cache_control, "no-cache");
  res.keep_alive(req.keep_alive());
  // HTTP/1.0 has no chunked coding: there the body ends with the connection.
  if (req.version() >= 11) res.chunked(true);
  else res.keep_alive(false);
  http::response_serializer<http::buffer_body> sr{res};

  std::array<std::uint8_t, kCopyBuffer> buf;
  boost::system::error_code ec;
  for (;;) {
    auto n = out.read(buf);
    if (n && *n > 0) {
      // Each write goes straight to the socket; the status line and headers
      // go out with the first bytes.
      res.body().data = buf.data();
      res.body().size = *n;
      res.body().more = true;
      http::write(s, sr, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return false;  // the browser went away
    }
    if (!n) break;
  }
  res.body().data = nullptr;
  res.body().size = 0;
  res.body().more = false;
  http::write(s, sr, ec);
  return !ec && res.keep_alive();
}

void serveConnection(Connection c) {
  const std::string from = remoteText(c.socket);
  beast::flat_buffer buf;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // Beast's default limits: 8 KiB of head, 1 MiB of body.
    boost::system::error_code ec;
    c.limits->setDeadline(&c.socket);
#ifdef _WIN32
    // Windows does not end a blocked receive when another thread shuts the
    // socket down, but it does honour a receive time-out on a blocking
    // socket (Asio then reports the error): the same limit, per receive.
    c.socket.set_option(net::detail::socket_option::integer<SOL_SOCKET, SO_RCVTIMEO>(
                            static_cast<int>(requestTimeoutMs.load())),
                        ec);
    ec = {};
#endif
    http::read(c.socket, buf, parser, ec);
    c.limits->clearDeadline(&c.socket);
    if (ec) break;
    const auto& req = parser.get();
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    bool again = startsWith(path, kPrefix)
                     ? audioHandler(c.socket, req, std::string(path.substr(kPrefix.size())), from, *c.limits)
                     : writePlain(c.socket, req, http::status::not_found, "404 page not found");
    if (!again) break;
  }
  boost::system::error_code ec;
  c.socket.shutdown(tcp::socket::shutdown_send, ec);
  c.socket.close(ec);
  c.limits->giveConnection();
}

bool temporaryAcceptError(const boost::system::error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space || ec == net::error::no_memory ||
         ec == net::error::connection_aborted || ec == net::error::connection_reset;
}

}  // namespace

void setAudioRequestTimeout(std::chrono::milliseconds d) { requestTimeoutMs = d.count(); }

struct AudioServer::Impl {
  std::shared_ptr<net::io_context> ctx = std::make_shared<net::io_context>(1);
  // Shared with the connection threads, which may outlive the server.
  std::shared_ptr<Limits> limits = std::make_shared<Limits>();
  tcp::acceptor acceptor{*ctx};
  net::steady_timer retry{*ctx};
  std::chrono::milliseconds backoff{0};
  std::thread thread;

  void accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket s) {
      if (ec == net::error::operation_aborted) return;
      if (ec) {
        if (!temporaryAcceptError(ec)) {
          vlog("browser audio fallback server: %s", ec.message().c_str());
          return;
        }
        // Out of descriptors or memory for now: try again a little later.
        backoff = std::min<std::chrono::milliseconds>(std::max<std::chrono::milliseconds>(backoff * 2, std::chrono::milliseconds(5)),
                                                      std::chrono::seconds(1));
        retry.expires_after(backoff);
        retry.async_wait([this](boost::system::error_code wec) {
          if (!wec) accept();
        });
        return;
      }
      backoff = std::chrono::milliseconds(0);
      if (!limits->takeConnection()) {
        // The answer fits in the socket's send buffer: this write does not block.
        boost::system::error_code wec;
        net::write(s, net::buffer(kBusyAnswer.data(), kBusyAnswer.size()), wec);
        s.shutdown(tcp::socket::shutdown_send, wec);
        s.close(wec);
      } else {
        try {
          std::thread(serveConnection, Connection{ctx, limits, std::move(s)}).detach();
        } catch (const std::system_error& e) {
          limits->giveConnection();
          vlog("browser audio fallback server: %s", e.what());
        }
      }
      accept();
    });
  }
};

Result<std::unique_ptr<AudioServer>> AudioServer::listen(const std::string& portText) {
  auto where = [&](const std::string& why) { return strf("listen tcp :%s: %s", portText.c_str(), why.c_str()); };
  auto port = parseInt(portText);
  if (!port || *port < 0 || *port > 65535 || portText.empty() || !(portText[0] >= '0' && portText[0] <= '9'))
    return fail(where("unknown port"));

  auto impl = std::make_unique<Impl>();
  tcp::acceptor& a = impl->acceptor;
  boost::system::error_code ec;
  // Dual-stack where the system has IPv6, plain IPv4 otherwise.
  tcp::endpoint ep(tcp::v6(), static_cast<unsigned short>(*port));
  a.open(tcp::v6(), ec);
  if (!ec) a.set_option(net::ip::v6_only(false), ec);
  if (ec) {
    a.close(ec);
    ep = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(*port));
    a.open(tcp::v4(), ec);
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

  Impl* raw = impl.get();
  raw->accept();
  try {
    raw->thread = std::thread([raw] {
      for (;;) {
        try {
          raw->ctx->run();
          return;
        } catch (const std::exception& e) {
          vlog("browser audio fallback server: %s", e.what());
        }
      }
    });
  } catch (const std::system_error& e) {
    return fail(where(e.what()));
  }
  return std::unique_ptr<AudioServer>(new AudioServer(std::move(impl)));
}

AudioServer::AudioServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AudioServer::~AudioServer() {
  impl_->ctx->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

int AudioServer::port() const {
  boost::system::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

std::vector<std::string> browserYtdlpArgs(const std::string& url) {
  return {"--no-warnings", "--quiet", "-f", "ba/b", "-o", "-", url};
}

std::vector<std::string> browserFfmpegArgs(std::chrono::nanoseconds elapsed) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-i", "pipe:0", "-vn"};
  if (elapsed.count() > 0) args.insert(args.end(), {"-ss", strf("%.3f", static_cast<double>(elapsed.count()) / 1e9)});
  args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3", "pipe:1"});
  return args;
}

void startAudioServer() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::string portText = platform::getEnv("VIDLARK_AUDIO_PORT").value_or("");
    if (portText.empty()) portText = "18080";
    auto server = AudioServer::listen(portText);
    if (!server) server = AudioServer::listen("0");
    if (!server) {
      vlog("browser audio fallback: cannot bind listener: %s (disabled)", server.error().message.c_str());
      return;
    }
    std::string host = platform::getEnv("VIDLARK_HOSTNAME").value_or("");
    if (host.empty()) host = "localhost";
    baseURL() = strf("http://%s:%d/a/", host.c_str(), (*server)->port());
    // Serves until the process ends; never shut down.
    static AudioServer* running = server->release();
    (void)running;
    vlog("browser audio fallback: listening, advertise base %s", baseURL().c_str());
  });
}

const std::string& audioBaseURL() { return baseURL(); }

}  // namespace vidlark::audio
