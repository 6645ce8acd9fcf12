// Name resolution through the system's resolver, for checking where a link
// points before a tool is asked to fetch it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace vidlark::platform {

/// One IPv4 or IPv6 address in network byte order; an IPv4 address fills the
/// first four bytes and leaves the rest zero.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const IpAddress&) const = default;
};

/// Every IPv4 and IPv6 address the system's resolver (getaddrinfo, with its
/// hosts file and numeric forms) gives for host, duplicates removed, in its
/// order. Fails with the resolver's reason when host does not resolve or
/// resolves to nothing. Blocks for as long as the resolver takes.
Result<std::vector<IpAddress>> resolveHost(const std::string& host);

}  // namespace vidlark::platform
