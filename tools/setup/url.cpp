#include "url.h"

#include "base/text.h"

namespace vidlark::setup {

Result<Url> parseUrl(std::string_view url) {
  auto bad = [&](const char* why) { return fail(strf("invalid URL %s: %s", quote(url).c_str(), why)); };
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return bad("not absolute");
  Url u;
  u.scheme = toLower(url.substr(0, colon));
  if (u.scheme != "http" && u.scheme != "https") return bad("scheme is not http or https");
  std::string_view rest = url.substr(colon + 3);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  auto end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) return bad("user information is not allowed");
  std::string_view portText;
  if (startsWith(authority, "[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return bad("unclosed IPv6 literal");
    u.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return bad("junk after the host");
      portText = after.substr(1);
      if (portText.empty()) return bad("empty port");
    }
  } else {
    auto c = authority.rfind(':');
    u.host = std::string(authority.substr(0, c));
    if (c != std::string_view::npos) {
      portText = authority.substr(c + 1);
      if (portText.empty()) return bad("empty port");
    }
  }
  if (u.host.empty()) return bad("no host");
  for (char ch : u.host) {
    if (static_cast<unsigned char>(ch) <= ' ' || ch == '/' || ch == '\\') return bad("bad character in the host");
  }
  if (!portText.empty()) {
    for (char ch : portText) {
      if (ch < '0' || ch > '9') return bad("port is not a number");
    }
    auto p = parseInt(portText);
    if (!p || *p < 1 || *p > 65535) return bad("port out of range");
    u.port = static_cast<int>(*p);
  } else {
    u.port = u.scheme == "https" ? 443 : 80;
  }
  if (target.empty()) {
    u.target = "/";
  } else if (target[0] == '?') {
    u.target = "/" + std::string(target);
  } else {
    u.target = std::string(target);
  }
  for (char ch : u.target) {
    if (static_cast<unsigned char>(ch) <= ' ') return bad("blank or control character in the path");
  }
  return u;
}

bool isLoopbackBase(std::string_view base) {
  if (!startsWith(base, "http://127.0.0.1:")) return false;
  if (base.ends_with('/')) base.remove_suffix(1);
  auto u = parseUrl(base);
  return u && u->host == "127.0.0.1" && u->target == "/" &&
         base.size() == std::string_view("http://127.0.0.1:").size() + std::to_string(u->port).size();
}

}  // namespace vidlark::setup
