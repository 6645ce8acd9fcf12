/*
 * Recognises text that looks like a link and refuses a pasted http or https link whose host is not
 * public. refusePastedLink trims the text, honours the environment override and calls
 * privateLinkReason, which checks the link's spelling, then judges a numeric host directly or
 * resolves a name and judges the addresses found. Reasons travel as optional text, where nullopt
 * means no objection. The resolver is passed in as a function, and systemResolver builds one with
 * a time limit.
 */
#include "source/link.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "source/host_address.h"

namespace vidlark::source {

// Besides http links, an 11-character token without separators counts, unless it is all lower-case
// letters: "documentary" is taken as a plain word, "documentar1" is not.
bool isURLLike(std::string_view text) {
  std::string_view t = trimSpace(text);
  if (startsWith(t, "http://") || startsWith(t, "https://")) return true;
  if (t.size() != 11 || t.find_first_of(" \t/:?&\"'") != std::string_view::npos) return false;
  return !std::all_of(t.begin(), t.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

namespace {

bool isNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// A last label of digits, or 0x and hex digits, is read as a number by some
// URL parsers and resolvers even where inet_aton would not take the whole
// host; no public name ends so.
bool endsInNumber(std::string_view host) {
  std::string_view last = host.substr(host.rfind('.') == std::string_view::npos ? 0 : host.rfind('.') + 1);
  if (last.empty()) return false;
  // "0x" alone counts as a number too, since all_of over no characters is true. Testing only for a
  // small x relies on the caller's lower-cased host.
  if (last.size() >= 2 && last[0] == '0' && last[1] == 'x')
    return std::all_of(last.begin() + 2, last.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  return std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// IPv6 comes out as eight hex groups with no zero run shortened: ::1 reads 0:0:0:0:0:0:0:1.
std::string addressText(const platform::IpAddress& a) {
  if (!a.v6) return strf("%d.%d.%d.%d", a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]);
  std::string s;
  for (int i = 0; i < 16; i += 2) s += strf(i ? ":%x" : "%x", a.bytes[i] << 8 | a.bytes[i + 1]);
  return s;
}

// Why address a of the host is refused; nullopt when it is public.
std::optional<std::string> judged(const platform::IpAddress& a, bool resolved) {
  AddressKind k = classifyAddress(a);
  if (k == AddressKind::publicAddress) return std::nullopt;
  return strf("the host %s %s, a %s address", resolved ? "resolves to" : "is", addressText(a).c_str(),
              std::string(describe(k)).c_str());
}

}  // namespace

// The checks on the text come first, so resolve runs only for a well-formed host that is neither
// numeric nor a loopback name.
std::optional<std::string> privateLinkReason(std::string_view url, const HostResolver& resolve) {
  std::string_view rest;
  if (startsWith(url, "https://")) rest = url.substr(8);
  else if (startsWith(url, "http://")) rest = url.substr(7);
  else return "not an http or https link";
  // Parsers disagree on these (a backslash ends the host for browsers and
  // curl, not for Python), so none is guessed at.
  for (char c : url) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7f) return "the link holds a blank, a control byte or a non-ASCII byte";
    if (c == '\\') return "the link holds a backslash";
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return "the link names a user";
  if (authority.empty()) return "the link has no host";
  std::string_view hostPart = authority, port;
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return "the link's IPv6 host has no closing bracket";
    // "[::1]:80" gives the host "::1" and the port "80".
    hostPart = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return "the link's host is malformed";
    if (!after.empty()) port = after.substr(1);
  } else {
    auto colon = authority.find(':');
    if (colon != std::string_view::npos) {
      hostPart = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
  }
  // An empty port, as in "host:", passes as none given. The length and digit tests keep signs and
  // overlong numbers away from parseInt.
  if (!port.empty()) {
    auto n = port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })
                 ? parseInt(port)
                 : std::nullopt;
    if (!n || *n > 65535) return "the link's port is malformed";
  }
  if (authority.front() == '[') {
    auto a6 = parseIPv6(hostPart);
    if (!a6) return "the link's IPv6 host is malformed";
    return judged(*a6, false);
  }
  // isNameByte, endsInNumber and the localhost comparison know only small letters.
  std::string host = toLower(hostPart);
  if (host.empty()) return "the link has no host";
  if (!std::all_of(host.begin(), host.end(), isNameByte)) return "the link's host is malformed";
  // Tried before any lookup, because resolvers also read forms such as "127.1" as addresses.
  if (auto a4 = parseIPv4Host(host)) {
    return judged(*a4, false);
  }
  std::string_view name = host;
  // "localhost." names the same host as "localhost", so the dot goes before the comparisons.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.find("..") != std::string_view::npos || name.front() == '.')
    return "the link's host is malformed";
  // Catches what parseIPv4Host turned down, such as 1.2.3.4.5 or 256.1.1.1.
  if (endsInNumber(name)) return "the link's host ends in a number but is no IPv4 address";
  if (name == "localhost" || name.ends_with(".localhost")) return "the host is a loopback name";
  auto found = resolve(std::string(name));
  if (!found) return "the host does not resolve: " + found.error().message;
  // Every address counts: the tool may connect to any of them.
  for (const auto& a : *found)
    if (auto why = judged(a, true)) return why;
  return std::nullopt;
}

HostResolver systemResolver(std::chrono::milliseconds timeout) {
  return [timeout](const std::string& host) -> Result<std::vector<platform::IpAddress>> {
    struct Lookup {
      std::mutex mu;
      std::condition_variable cv;
      std::optional<Result<std::vector<platform::IpAddress>>> result;
    };
    auto lookup = std::make_shared<Lookup>();
    // The resolver cannot be interrupted; a lookup given up on finishes on
    // its own thread, which holds its own share of the state.
    std::thread([lookup, host] {
      // Runs without the mutex: holding it here would keep the waiter from returning at its
      // timeout.
      auto r = platform::resolveHost(host);
      std::lock_guard lk(lookup->mu);
      lookup->result = std::move(r);
      lookup->cv.notify_all();
    }).detach();
    std::unique_lock lk(lookup->mu);
    // The predicate also covers a result stored before the wait began, whose notification nobody
    // heard, and spurious wake-ups.
    if (!lookup->cv.wait_for(lk, timeout, [&] { return lookup->result.has_value(); }))
      return fail(strf("no answer within %d ms", static_cast<int>(timeout.count())));
    // The wait returns with the mutex held and the worker has finished writing, so moving the
    // result out does not race.
    return std::move(*lookup->result);
  };
}

std::optional<std::string> refusePastedLink(std::string_view typed) {
  std::string_view t = trimSpace(typed);
  if (!startsWith(t, "http://") && !startsWith(t, "https://")) return std::nullopt;
  // Only the exact value "1" turns the check off.
  if (auto allow = platform::getEnv("VIDLARK_ALLOW_PRIVATE_LINKS"); allow && *allow == "1") return std::nullopt;
  auto why = privateLinkReason(t, systemResolver(std::chrono::seconds(5)));
  if (!why) return std::nullopt;
  vlog("link: refused %s: %s (VIDLARK_ALLOW_PRIVATE_LINKS=1 allows private addresses)", quote(t).c_str(),
       why->c_str());
  // The detailed reason goes to the log; the caller gets the fixed notice.
  return std::string(kPrivateLinkNotice);
}

}  // namespace vidlark::source
