// The installer's one HTTP client: GET only, User-Agent "vidlark-setup",
// redirects followed, the platform's certificate verification, and one time
// limit per request from sending it to the end of its body. libcurl on Linux,
// WinHTTP (the system's TLS and certificate store) on Windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/io.h"
#include "url.h"

namespace vidlark::setup {

inline constexpr std::chrono::milliseconds kRequestTimeLimit = std::chrono::minutes(5);
inline constexpr const char* kUserAgent = "vidlark-setup";

struct HttpRequest {
  std::string url;
  Url parts;
};

/// A GET request for url; fails ("invalid URL ...") for anything parseUrl refuses.
Result<HttpRequest> newRequest(const std::string& url);

/// A response whose headers have arrived. read() gives the body: its end is an
/// Error with eof set; a broken transfer or the time limit is an Error without.
/// Destroying the response closes the connection.
class HttpResponse : public Reader {
 public:
  /// The final status code, after any redirects.
  virtual int status() const = 0;
};

/// The whole body of resp, at most maxBytes of it. A body that goes on past
/// maxBytes fails ("the body is larger than <n> bytes") as soon as it does;
/// a broken transfer fails with the transfer's error.
Result<std::string> readBody(HttpResponse& resp, std::size_t maxBytes);

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  /// Sends req and waits for the response headers. An error means that no
  /// response arrived: no connection, a TLS or certificate failure, too many
  /// redirects, or the time limit.
  virtual Result<std::unique_ptr<HttpResponse>> send(const HttpRequest& req) = 0;
};

/// The client for the whole program; limit is counted per request from sending
/// it to reading the last byte of its body.
std::unique_ptr<HttpClient> setupHTTPClient(std::chrono::milliseconds limit = kRequestTimeLimit);

}  // namespace vidlark::setup
