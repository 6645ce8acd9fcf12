// Where a host named in a link points: the numeric forms resolvers accept and
// the address ranges that are not the public internet.
#pragma once

#include <optional>
#include <string_view>

#include "platform/resolve.h"

namespace vidlark::source {

enum class AddressKind {
  publicAddress,
  loopback,     ///< 127.0.0.0/8, ::1
  privateNet,   ///< 10/8, 172.16/12, 192.168/16, 100.64/10 (shared), fc00::/7, fec0::/10
  linkLocal,    ///< 169.254/16, fe80::/10
  unspecified,  ///< 0.0.0.0/8, ::
  special,      ///< multicast, broadcast, reserved, documentation, benchmarking, tunnels
};

/// A word for the log ("loopback", "private", ...).
std::string_view describe(AddressKind k);

/// An IPv6 address that carries an IPv4 one (IPv4-mapped ::ffff:0:0/96,
/// IPv4-compatible ::/96, NAT64 64:ff9b::/96, 6to4 2002::/16) is judged by
/// that IPv4 address.
AddressKind classifyAddress(const platform::IpAddress& a);

/// A host written as an IPv4 address in any form inet_aton and getaddrinfo
/// take: one to four parts, each decimal, octal (leading 0) or hex (0x), the
/// last filling the bytes left ("127.1", "0x7f000001", "2130706433",
/// "0177.0.0.1"); one trailing dot allowed. nullopt for anything else,
/// including a part too large for its place.
std::optional<platform::IpAddress> parseIPv4Host(std::string_view host);

/// An IPv6 address in text form without brackets (RFC 4291: eight groups,
/// "::" once, a dotted IPv4 tail). A zone ("%eth0") is not taken.
std::optional<platform::IpAddress> parseIPv6(std::string_view text);

}  // namespace vidlark::source
