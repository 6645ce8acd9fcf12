#include "http_client.h"

#include <algorithm>
#include <cstdint>

#include "base/text.h"

namespace vidlark::setup {

Result<HttpRequest> newRequest(const std::string& url) {
  auto parts = parseUrl(url);
  if (!parts) return fail(parts.error());
  return HttpRequest{url, std::move(*parts)};
}

Result<std::string> readBody(HttpResponse& resp, std::size_t maxBytes) {
  std::string body;
  std::uint8_t buf[16384];
  for (;;) {
    // One byte past the limit is enough to know the body is too large.
    std::size_t want = std::min(sizeof buf, maxBytes + 1 - body.size());
    auto n = resp.read({buf, want});
    if (!n) {
      if (n.error().eof) return body;
      return fail(n.error());
    }
    body.append(reinterpret_cast<const char*>(buf), *n);
    if (body.size() > maxBytes) return fail(strf("the body is larger than %zu bytes", maxBytes));
  }
}

}  // namespace vidlark::setup
