#include "http_client.h"

namespace vidlark::setup {

Result<HttpRequest> newRequest(const std::string& url) {
  auto parts = parseUrl(url);
  if (!parts) return fail(parts.error());
  return HttpRequest{url, std::move(*parts)};
}

}  // namespace vidlark::setup
