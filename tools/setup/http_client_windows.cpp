// WinHTTP behind HttpClient: the system's own TLS stack and certificate store.
// WinHTTP has no overall time limit, so every blocking call gets what is left
// of the request's limit as its own timeout.
#include <windows.h>
#include <winhttp.h>

#include <climits>

#include "base/text.h"
#include "http_client.h"
#include "win_text.h"

namespace vidlark::setup {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one WinHTTP handle and closes it when destroyed. Moving leaves the source null, so a handle
// is closed once; null also marks a failed open.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET h = nullptr) : h_(h) {}
  InternetHandle(InternetHandle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  InternetHandle& operator=(InternetHandle&&) = delete;
  ~InternetHandle() {
    if (h_) WinHttpCloseHandle(h_);
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// Texts for the WinHTTP errors a download meets, for systems whose
// winhttp.dll carries no message table (Wine's has none).
const char* knownError(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "the operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "could not connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection with the server was reset";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "the server response could not be parsed";
    case ERROR_WINHTTP_REDIRECT_FAILED: return "the redirection failed";
    case ERROR_WINHTTP_SECURE_FAILURE: return "a TLS or certificate error occurred";
    case ERROR_WINHTTP_SECURE_INVALID_CA: return "the certificate was issued by an untrusted authority";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "the certificate is for another host name";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "the certificate has expired or is not yet valid";
    // Null tells lastError() to keep the bare number.
    default: return nullptr;
  }
}

std::string lastError() {
  DWORD code = GetLastError();
  std::string msg = win::systemMessage(code, L"winhttp.dll");
  // This exact text means that no message was found, so only then is the table consulted; a
  // timeout then reads "the operation timed out (WinHTTP error 12002)".
  if (msg == strf("error %lu", code)) {
    if (const char* known = knownError(code)) msg = strf("%s (WinHTTP error %lu)", known, code);
  }
  return msg;
}

// One request and the response to it. start() must succeed before read() is called, and both
// measure against the deadline that send() fixed, so slow headers leave less time for the body.
class WinHttpResponse final : public HttpResponse {
 public:
  WinHttpResponse(InternetHandle connect, InternetHandle request, Clock::time_point deadline,
                  std::chrono::milliseconds limit)
      : connect_(std::move(connect)), request_(std::move(request)), deadline_(deadline), limit_(limit) {}

  // Sends the request and waits for the headers.
  Status start() {
    if (!armTimeouts()) return fail(timeLimitText());
    if (!WinHttpSendRequest(request_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      return fail(lastError());
    }
    // Armed again because sending has used up part of the limit.
    if (!armTimeouts()) return fail(timeLimitText());
    if (!WinHttpReceiveResponse(request_.get(), nullptr)) return fail(lastError());
    DWORD code = 0, size = sizeof code;
    if (!WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
      return fail(lastError());
    }
    status_ = static_cast<int>(code);
    // A 64-bit number query needs Windows 8; the text form works on 7.
    wchar_t text[32] = {};
    // Counted in bytes, not characters: 64 here.
    DWORD textSize = sizeof text;
    if (WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text,
                            &textSize, WINHTTP_NO_HEADER_INDEX)) {
      // Without a usable length, as with a chunked body, contentLength_ stays -1 and read() skips
      // its length check.
      if (auto n = parseInt(win::narrow(text)); n && *n >= 0) contentLength_ = *n;
    }
    return {};
  }

  int status() const override { return status_; }

  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (buf.empty()) return 0;
    if (!armTimeouts()) return fail(timeLimitText());
    // WinHttpReadData takes a DWORD count, so a buffer above 1 MiB is filled only in part, which
    // read() may do.
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 20));
    DWORD got = 0;
    if (!WinHttpReadData(request_.get(), buf.data(), want, &got)) return fail(lastError());
    if (got == 0) {
      // A successful read of 0 bytes ends the body, but 700 bytes of a promised 1000 is a broken
      // transfer, not the end of input.
      if (contentLength_ >= 0 && received_ < contentLength_) {
        return fail(strf("connection closed after %lld of %lld bytes", static_cast<long long>(received_),
                         static_cast<long long>(contentLength_)));
      }
      return fail(Error::endOfInput());
    }
    received_ += got;
    return static_cast<std::size_t>(got);
  }

 private:
  // Gives the next blocking call what is left of the limit; false once it is used up.
  bool armTimeouts() {
    // With a 300-second limit and 12 seconds gone, 288000 ms are left. Zero must not reach
    // WinHttpSetTimeouts, where it means no timeout at all, hence the check below.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) return false;
    // The timeouts are ints, so a longer remainder is cut to INT_MAX.
    int ms = static_cast<int>(std::min<long long>(left, INT_MAX));
    WinHttpSetTimeouts(request_.get(), ms, ms, ms, ms);
    // The wait for response headers has a timeout of its own, which WinHttpSetTimeouts does not
    // set.
    DWORD headers = static_cast<DWORD>(ms);
    WinHttpSetOption(request_.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers, sizeof headers);
    return true;
  }

  std::string timeLimitText() const {
    return strf("time limit of %lld seconds exceeded", static_cast<long long>(limit_.count() / 1000));
  }

  // Members are destroyed in reverse order, so the request handle closes before the connection it
  // came from.
  InternetHandle connect_, request_;
  Clock::time_point deadline_;
  std::chrono::milliseconds limit_;
  int status_ = 0;
  long long contentLength_ = -1;
  long long received_ = 0;
};

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(std::chrono::milliseconds limit)
      : limit_(limit),
        session_(WinHttpOpen(win::widen(kUserAgent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)) {
    // Kept as text now, because the last error may have changed by the time send() reports it.
    if (!session_) openError_ = lastError();
    // Windows 7 offers only SSL 3 and TLS 1.0 unless asked; GitHub needs 1.2.
    // Without the update that adds TLS 1.1/1.2 to WinHTTP (KB3140245) the
    // option is refused, and the request then fails with a TLS error.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (session_) WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }

  Result<std::unique_ptr<HttpResponse>> send(const HttpRequest& req) override {
    // The clock starts before connecting, so name lookup, connection, headers and body share one
    // limit.
    auto deadline = Clock::now() + limit_;
    if (!session_) return fail("WinHttpOpen: " + openError_);
    const Url& u = req.parts;
    // WinHttpConnect only records host and port; the network is first used in start().
    InternetHandle connect(
        WinHttpConnect(session_.get(), win::widen(u.host).c_str(), static_cast<INTERNET_PORT>(u.port), 0));
    if (!connect) return fail(lastError());
    // Only the scheme selects TLS: the secure flag is set for https and left out otherwise,
    // whatever the port.
    InternetHandle request(WinHttpOpenRequest(connect.get(), L"GET", win::widen(u.target).c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              u.scheme == "https" ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return fail(lastError());
    auto r = std::make_unique<WinHttpResponse>(std::move(connect), std::move(request), deadline, limit_);
    // On failure r goes out of scope here and closes both handles.
    if (auto st = r->start(); !st) return fail(st.error());
    return std::unique_ptr<HttpResponse>(std::move(r));
  }

 private:
  std::chrono::milliseconds limit_;
  // Null when opening failed; send() then answers every request with openError_.
  InternetHandle session_;
  std::string openError_;
};

}  // namespace

std::unique_ptr<HttpClient> setupHTTPClient(std::chrono::milliseconds limit) {
  return std::make_unique<WinHttpClient>(limit);
}

}  // namespace vidlark::setup
