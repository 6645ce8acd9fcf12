/*
 * Parses numeric host text into address bytes and sorts addresses into public and non-public
 * kinds. IPv4 addresses are looked up in one range table, and an IPv6 address that embeds an IPv4
 * one has those four bytes pulled out and judged by the same table. Parsing and classifying are
 * separate steps that share only the byte layout: most significant byte first, with IPv4 in the
 * first four bytes. No state is kept and no name is looked up.
 */
#include "source/host_address.h"

#include <cstdint>
#include <vector>

#include "base/text.h"

namespace vidlark::source {

namespace {

using platform::IpAddress;

// Most significant byte first: 0x7f000001 becomes 127, 0, 0, 1.
IpAddress v4(std::uint32_t a) {
  IpAddress ip;
  ip.bytes[0] = static_cast<std::uint8_t>(a >> 24);
  ip.bytes[1] = static_cast<std::uint8_t>(a >> 16);
  ip.bytes[2] = static_cast<std::uint8_t>(a >> 8);
  ip.bytes[3] = static_cast<std::uint8_t>(a);
  return ip;
}

// from is the offset of the first of the four bytes: 0 for plain IPv4, 12 for one at the end of an
// IPv6 address, 2 for 6to4.
std::uint32_t v4Value(const IpAddress& ip, int from) {
  return std::uint32_t{ip.bytes[from]} << 24 | std::uint32_t{ip.bytes[from + 1]} << 16 |
         std::uint32_t{ip.bytes[from + 2]} << 8 | ip.bytes[from + 3];
}

// The bits of base past the prefix length must be zero, since classify4 compares it with an
// already masked address.
struct Range4 {
  std::uint32_t base;
  int bits;
  AddressKind kind;
};

constexpr std::uint32_t ip4(int a, int b, int c, int d) {
  return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
         static_cast<std::uint32_t>(c) << 8 | static_cast<std::uint32_t>(d);
}

// The IANA special-purpose registry's ranges that no public server sits in.
constexpr Range4 kRanges4[] = {
    {ip4(0, 0, 0, 0), 8, AddressKind::unspecified},      {ip4(10, 0, 0, 0), 8, AddressKind::privateNet},
    {ip4(100, 64, 0, 0), 10, AddressKind::privateNet},   {ip4(127, 0, 0, 0), 8, AddressKind::loopback},
    {ip4(169, 254, 0, 0), 16, AddressKind::linkLocal},   {ip4(172, 16, 0, 0), 12, AddressKind::privateNet},
    {ip4(192, 0, 0, 0), 24, AddressKind::special},       {ip4(192, 0, 2, 0), 24, AddressKind::special},
    {ip4(192, 168, 0, 0), 16, AddressKind::privateNet},  {ip4(198, 18, 0, 0), 15, AddressKind::special},
    {ip4(198, 51, 100, 0), 24, AddressKind::special},    {ip4(203, 0, 113, 0), 24, AddressKind::special},
    {ip4(224, 0, 0, 0), 4, AddressKind::special},        {ip4(240, 0, 0, 0), 4, AddressKind::special},
};

// The table's ranges do not overlap, so their order does not affect the answer.
AddressKind classify4(std::uint32_t a) {
  for (const auto& r : kRanges4) {
    std::uint32_t mask = r.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - r.bits);
    if ((a & mask) == r.base) return r.kind;
  }
  return AddressKind::publicAddress;
}

bool allZero(const IpAddress& a, int from, int to) {
  for (int i = from; i < to; ++i)
    if (a.bytes[i] != 0) return false;
  return true;
}

// One part of an IPv4 host: decimal, octal after a leading 0, hex after 0x
// ("0x" alone is 0, as inet_aton reads it).
std::optional<std::uint64_t> ipv4Part(std::string_view p) {
  if (p.empty()) return std::nullopt;
  int base = 10;
  if (p.size() >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p.remove_prefix(2);
  } else if (p.size() >= 2 && p[0] == '0') {
    // A lone "0" is too short for this branch and stays decimal. "010" gives 8, and "08" fails at
    // the digit check below.
    base = 8;
    p.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : p) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    if (d >= base) return std::nullopt;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // Checked after each digit, so v is below 2^32 before the next multiply and the 64-bit value
    // cannot wrap, however long the part is.
    if (v > 0xffffffffULL) return std::nullopt;
  }
  return v;
}

}  // namespace

std::string_view describe(AddressKind k) {
  switch (k) {
    case AddressKind::publicAddress: return "public";
    case AddressKind::loopback: return "loopback";
    case AddressKind::privateNet: return "private";
    case AddressKind::linkLocal: return "link-local";
    case AddressKind::unspecified: return "unspecified";
    case AddressKind::special: return "special-purpose";
  }
  return "special-purpose";
}

AddressKind classifyAddress(const IpAddress& a) {
  if (!a.v6) return classify4(v4Value(a, 0));
  const auto& b = a.bytes;
  if (allZero(a, 0, 10) && b[10] == 0xff && b[11] == 0xff) return classify4(v4Value(a, 12));  // ::ffff:a.b.c.d
  if (allZero(a, 0, 12)) {
    if (allZero(a, 12, 15)) {
      if (b[15] == 0) return AddressKind::unspecified;
      if (b[15] == 1) return AddressKind::loopback;
    }
    return classify4(v4Value(a, 12));  // ::a.b.c.d, IPv4-compatible
  }
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) {
    if (allZero(a, 4, 12)) return classify4(v4Value(a, 12));  // 64:ff9b::/96, NAT64
    if (b[4] == 0x00 && b[5] == 0x01) return AddressKind::privateNet;  // 64:ff9b:1::/48, local NAT64
  }
  if (b[0] == 0x20 && b[1] == 0x02) return classify4(v4Value(a, 2));  // 2002::/16, 6to4
  if ((b[0] & 0xfe) == 0xfc) return AddressKind::privateNet;                // fc00::/7
  // The mask keeps the top two bits of the second byte, so fe80 to febf match.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return AddressKind::linkLocal;  // fe80::/10
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return AddressKind::privateNet;  // fec0::/10, site-local
  if (b[0] == 0xff) return AddressKind::special;                             // multicast
  // 2001::/23 holds Teredo (2001::/32, an IPv4 address hidden inside) and
  // protocol assignments; 2001:db8::/32 is for documentation.
  if (b[0] == 0x20 && b[1] == 0x01 && (b[2] & 0xfe) == 0x00) return AddressKind::special;
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return AddressKind::special;
  if (b[0] == 0x01 && allZero(a, 1, 8)) return AddressKind::special;  // 100::/64, discard
  // Passes first bytes 0x20 to 0x3f. The NAT64 prefixes start with 0x00 and must be handled before
  // this test, as must the special blocks inside 2000::/3, because what passes here is public.
  if ((b[0] & 0xe0) != 0x20) return AddressKind::special;             // outside 2000::/3: unassigned
  return AddressKind::publicAddress;
}

std::optional<IpAddress> parseIPv4Host(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  auto parts = split(host, '.');
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> v;
  for (auto p : parts) {
    auto n = ipv4Part(p);
    if (!n) return std::nullopt;
    v.push_back(*n);
  }
  const std::size_t last = v.size() - 1;
  std::uint64_t a = 0;
  for (std::size_t i = 0; i < last; ++i) {
    if (v[i] > 0xff) return std::nullopt;
    // Each part before the last is one byte, placed from the top: part 0 is shifted by 24, part 1
    // by 16.
    a |= v[i] << (8 * (3 - i));
  }
  const int lastBits = 8 * static_cast<int>(4 - last);
  if (lastBits < 32 && v[last] >= (std::uint64_t{1} << lastBits)) return std::nullopt;
  a |= v[last];
  return v4(static_cast<std::uint32_t>(a));
}

// Groups before "::" collect in head and those after it in tail; the run of zeros between them is
// sized only when both are complete.
std::optional<IpAddress> parseIPv6(std::string_view text) {
  if (text.empty() || text.find('%') != std::string_view::npos) return std::nullopt;
  std::vector<std::uint16_t> head, tail;
  bool gap = false;
  std::string_view rest = text;
  if (rest.starts_with("::")) {
    gap = true;
    rest.remove_prefix(2);
  } else if (rest.starts_with(':')) {
    return std::nullopt;
  }
  while (!rest.empty()) {
    auto& groups = gap ? tail : head;
    std::size_t colon = rest.find(':');
    std::string_view g = rest.substr(0, colon);
    if (colon == std::string_view::npos && g.find('.') != std::string_view::npos) {
      // A dotted IPv4 tail: strict dotted quad, four decimal parts.
      auto parts = split(g, '.');
      if (parts.size() != 4) return std::nullopt;
      std::uint32_t a = 0;
      for (auto p : parts) {
        // Refusing a leading zero leaves no octal reading: 010 fails here, though parseIPv4Host
        // takes it as 8.
        if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0')) return std::nullopt;
        auto n = parseInt(p);
        if (!n || *n < 0 || *n > 255 || p[0] == '+' || p[0] == '-') return std::nullopt;
        a = a << 8 | static_cast<std::uint32_t>(*n);
      }
      // The quad fills two groups and counts as two towards the eight.
      groups.push_back(static_cast<std::uint16_t>(a >> 16));
      groups.push_back(static_cast<std::uint16_t>(a & 0xffff));
      rest = {};
      break;
    }
    // An empty group is a stray colon, such as the third one in ":::".
    if (g.empty() || g.size() > 4) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : g) {
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return std::nullopt;
      v = v << 4 | static_cast<std::uint32_t>(d);
    }
    groups.push_back(static_cast<std::uint16_t>(v));
    if (colon == std::string_view::npos) {
      rest = {};
      break;
    }
    rest.remove_prefix(colon + 1);
    if (rest.starts_with(':')) {
      // A second "::" would leave the length of each zero run undecided.
      if (gap) return std::nullopt;
      gap = true;
      rest.remove_prefix(1);
    } else if (rest.empty()) {
      return std::nullopt;  // a trailing single colon
    }
  }
  const std::size_t n = head.size() + tail.size();
  // With a gap at most seven groups may be written, so "::" stands for at least one zero group;
  // without one all eight are needed.
  if (gap ? n > 7 : n != 8) return std::nullopt;
  std::vector<std::uint16_t> all = head;
  // For "2001:db8::1" head holds two groups and tail one: head is widened with zeros to seven and
  // the tail makes eight. Without a gap tail is empty and head already has eight.
  all.resize(8 - tail.size(), 0);
  all.insert(all.end(), tail.begin(), tail.end());
  IpAddress ip;
  ip.v6 = true;
  for (int i = 0; i < 8; ++i) {
    ip.bytes[2 * i] = static_cast<std::uint8_t>(all[i] >> 8);
    ip.bytes[2 * i + 1] = static_cast<std::uint8_t>(all[i]);
  }
  return ip;
}

}  // namespace vidlark::source
