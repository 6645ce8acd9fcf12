// libcurl behind HttpClient. The multi interface lets the body be pulled by
// read() in the caller's own pace instead of being pushed through callbacks.
#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "base/text.h"
#include "http_client.h"

namespace vidlark::setup {
namespace {

// Other 3xx codes, such as 304, count as final answers.
bool isFollowedRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// One transfer and its buffered body. libcurl keeps raw pointers to this object and to errbuf_, so
// it must stay at one address from start() until its destructor; moving the unique_ptr around it
// does not move it.
class CurlResponse final : public HttpResponse {
 public:
  explicit CurlResponse(long timeLimitMs) {
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    errbuf_[0] = '\0';
    limitMs_ = timeLimitMs;
  }
  ~CurlResponse() override {
    // The easy handle leaves the multi handle before either is freed, the order libcurl asks for.
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
  }

  Status start(const HttpRequest& req) {
    if (!multi_ || !easy_) return fail("curl: out of memory");
    curl_easy_setopt(easy_, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 10L);
    // Proxies from the environment apply, but never to this machine itself.
    const std::string& host = req.parts.host;
    // The asterisk turns proxies off for the whole transfer, redirects to other hosts included.
    if (host == "127.0.0.1" || host == "localhost" || host == "::1") curl_easy_setopt(easy_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    // Covers the whole transfer, so time the caller spends between reads counts too.
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, limitMs_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlResponse::onBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlResponse::onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return fail("curl: cannot start the transfer");
    // step() runs once before the first wait, and onHeader sets headersDone_ from inside it. Body
    // bytes that arrive in the same step stay in body_ for read().
    for (step(); !headersDone_ && !done_; step()) waitForTraffic();
    // The transfer ended before onHeader accepted a final response: report its error, or else take
    // the last status code curl has.
    if (!headersDone_) {
      if (result_ != CURLE_OK) return fail(errorText());
      long code = 0;
      curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
      if (code == 0) return fail("no response");
      status_ = static_cast<int>(code);
      headersDone_ = true;
    }
    return {};
  }

  int status() const override { return status_; }

  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (buf.empty()) return 0;
    // Refilled only once every buffered byte has been handed out: with 16000 bytes in body_ and a
    // 10000-byte buf, the first read returns 10000 and the second 6000 without touching the
    // network.
    if (pos_ == body_.size()) {
      body_.clear();
      pos_ = 0;
      for (step(); body_.empty() && !done_; step()) waitForTraffic();
    }
    if (pos_ < body_.size()) {
      std::size_t n = std::min(buf.size(), body_.size() - pos_);
      std::memcpy(buf.data(), body_.data() + pos_, n);
      pos_ += n;
      return n;
    }
    // Reached only with the buffer empty and the transfer done, so bytes received before a failure
    // are delivered before its error.
    if (result_ != CURLE_OK) return fail(errorText());
    return fail(Error::endOfInput());
  }

 private:
  static std::size_t onBody(char* p, std::size_t size, std::size_t n, void* self) {
    auto* r = static_cast<CurlResponse*>(self);
    r->body_.append(p, size * n);
    // Any other count would make libcurl abort the transfer.
    return size * n;
  }

  static std::size_t onHeader(char* p, std::size_t size, std::size_t n, void* self) {
    auto* r = static_cast<CurlResponse*>(self);
    std::string_view line(p, size * n);
    // "location:" is nine characters long; lower-casing matches any spelling of the header name.
    if (startsWith(toLower(line.substr(0, 9)), "location:")) r->sawLocation_ = true;
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(r->easy_, CURLINFO_RESPONSE_CODE, &code);
      // The blank line ends the headers of every response on the way,
      // interim 1xx ones and the redirects that curl is about to follow.
      bool followed = isFollowedRedirect(code) && r->sawLocation_;
      r->sawLocation_ = false;
      // A 302 with Location is passed over and the 200 after it accepted; a 302 without Location
      // is final, since curl has nowhere to go.
      if (code >= 200 && !followed) {
        r->status_ = static_cast<int>(code);
        r->headersDone_ = true;
      }
    }
    return size * n;
  }

  // Moves the transfer on as far as it can go without waiting.
  void step() {
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == easy_) {
        done_ = true;
        result_ = m->data.result;
      }
    }
  }

  // Curl's own timers (the time limit among them) end the wait early.
  void waitForTraffic() { curl_multi_poll(multi_, nullptr, 0, 1000, nullptr); }

  std::string errorText() const {
    if (errbuf_[0] != '\0') return errbuf_;
    return curl_easy_strerror(result_);
  }

  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  long limitMs_ = 0;
  char errbuf_[CURL_ERROR_SIZE];
  std::string body_;
  std::size_t pos_ = 0;
  bool sawLocation_ = false;
  bool headersDone_ = false;
  bool done_ = false;
  // Only meaningful once done_ is set; until then it reads as success.
  CURLcode result_ = CURLE_OK;
  int status_ = 0;
};

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(std::chrono::milliseconds limit) : limit_(limit) {
    static std::once_flag once;
    // curl_global_init has to come before other libcurl use and runs once per process, however
    // many clients are made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<std::unique_ptr<HttpResponse>> send(const HttpRequest& req) override {
    auto r = std::make_unique<CurlResponse>(static_cast<long>(limit_.count()));
    if (auto st = r->start(req); !st) return fail(st.error());
    return std::unique_ptr<HttpResponse>(std::move(r));
  }

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace

std::unique_ptr<HttpClient> setupHTTPClient(std::chrono::milliseconds limit) {
  return std::make_unique<CurlClient>(limit);
}

}  // namespace vidlark::setup
