/*
 * Checks the reading of numeric hosts and the sorting of addresses into kinds, one table per
 * function. The expected addresses of the two parser tables are put together byte by byte by v4
 * and v6, so no parser is measured against itself. The classification table does go through the
 * parsers, and stops at the first text that they refuse.
 */
#include "source/host_address.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace vidlark::source {
namespace {

using platform::IpAddress;

// Builds an address from its four parts in written order. The casts keep only the low eight bits,
// so each argument must lie in 0 to 255: 256 would silently become 0. The v6 flag stays as
// constructed.
IpAddress v4(int a, int b, int c, int d) {
  IpAddress ip;
  ip.bytes = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c),
              static_cast<std::uint8_t>(d)};
  return ip;
}

// Every form inet_aton takes for the same address, and forms it refuses.
TEST(ParseIPv4HostTest, Table) {
  struct Row {
    std::string host;
    // nullopt means that the text must be refused.
    std::optional<IpAddress> want;
  };
  // The last part fills all the bytes that the earlier parts leave over. In "192.168.65535" two
  // are left and 65535 is 0xffff, giving 255.255; in "1.2.65536" the number is one too large for
  // the same two bytes. 2130706433 is 127 * 2^24 + 1, hence 127.0.0.1. A leading 0 means octal, so
  // 0177 is 127.
  const std::vector<Row> rows = {
      {"127.0.0.1", v4(127, 0, 0, 1)},
      {"127.1", v4(127, 0, 0, 1)},             // the last part fills three bytes
      {"127.0.1", v4(127, 0, 0, 1)},           // ... or two
      {"0x7f000001", v4(127, 0, 0, 1)},
      {"0X7F000001", v4(127, 0, 0, 1)},
      {"2130706433", v4(127, 0, 0, 1)},        // one decimal number
      {"017700000001", v4(127, 0, 0, 1)},      // one octal number
      {"0177.0.0.1", v4(127, 0, 0, 1)},
      {"0x7f.0.0.0x1", v4(127, 0, 0, 1)},
      {"127.0.0.1.", v4(127, 0, 0, 1)},        // one trailing dot
      {"10.0.0.5", v4(10, 0, 0, 5)},
      {"0", v4(0, 0, 0, 0)},
      {"0x", v4(0, 0, 0, 0)},                  // inet_aton reads a bare 0x as 0
      {"255.255.255.255", v4(255, 255, 255, 255)},
      {"4294967295", v4(255, 255, 255, 255)},
      {"192.168.65535", v4(192, 168, 255, 255)},
      {"4294967296", std::nullopt},            // past 32 bits
      {"256.0.0.1", std::nullopt},             // a byte part past 255
      {"1.2.3.256", std::nullopt},
      {"1.2.65536", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"08.0.0.1", std::nullopt},              // 8 is no octal digit
      {"0x1g", std::nullopt},
      {"1..2", std::nullopt},
      {"127.0.0.1..", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"example.org", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(parseIPv4Host(r.host), r.want) << quote(r.host);
}

// Builds an IPv6 address from its 16-bit groups, with group i in bytes 2i and 2i + 1. Nothing
// checks the count, so callers write out all eight groups, zeros included.
IpAddress v6(std::initializer_list<int> groups) {
  IpAddress ip;
  ip.v6 = true;
  int i = 0;
  for (int g : groups) {
    // The high byte comes first, as in network order: 0xfe80 is stored as 0xfe, 0x80.
    ip.bytes[static_cast<std::size_t>(2 * i)] = static_cast<std::uint8_t>(g >> 8);
    ip.bytes[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>(g);
    ++i;
  }
  return ip;
}

TEST(ParseIPv6Test, Table) {
  struct Row {
    std::string text;
    std::optional<IpAddress> want;
  };
  const std::vector<Row> rows = {
      {"::1", v6({0, 0, 0, 0, 0, 0, 0, 1})},
      {"::", v6({0, 0, 0, 0, 0, 0, 0, 0})},
      {"0:0:0:0:0:0:0:1", v6({0, 0, 0, 0, 0, 0, 0, 1})},
      {"0000:0000:0000:0000:0000:0000:0000:0001", v6({0, 0, 0, 0, 0, 0, 0, 1})},
      {"::ffff:127.0.0.1", v6({0, 0, 0, 0, 0, 0xffff, 0x7f00, 1})},
      {"::ffff:7f00:1", v6({0, 0, 0, 0, 0, 0xffff, 0x7f00, 1})},
      {"::FFFF:7F00:1", v6({0, 0, 0, 0, 0, 0xffff, 0x7f00, 1})},
      {"fe80::1", v6({0xfe80, 0, 0, 0, 0, 0, 0, 1})},
      {"2001:db8::", v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0})},
      {"1:2:3:4:5:6:7::", v6({1, 2, 3, 4, 5, 6, 7, 0})},
      {"::2:3:4:5:6:7:8", v6({0, 2, 3, 4, 5, 6, 7, 8})},
      {"1:2:3:4:5:6:1.2.3.4", v6({1, 2, 3, 4, 5, 6, 0x102, 0x304})},
      {"fe80::1%eth0", std::nullopt},          // a zone
      {"fe80::1%25eth0", std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"1:2:3:4:5:6:7", std::nullopt},
      {"1::2::3", std::nullopt},
      {":1:2:3:4:5:6:7", std::nullopt},
      {"1:2:3:4:5:6:7:", std::nullopt},
      {"1:::2", std::nullopt},
      {"12345::", std::nullopt},
      {"g::", std::nullopt},
      {"::ffff:127.1", std::nullopt},          // the dotted tail is a strict quad
      {"::ffff:127.0.0.01", std::nullopt},
      {"::ffff:1.2.3.4:5", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(parseIPv6(r.text), r.want) << quote(r.text);
}

TEST(ClassifyAddressTest, Table) {
  using K = AddressKind;
  struct Row {
    std::string text;
    K want;
  };
  const std::vector<Row> rows = {
      {"0.0.0.0", K::unspecified},          {"0.1.2.3", K::unspecified},
      {"127.0.0.1", K::loopback},           {"127.255.255.254", K::loopback},
      {"10.0.0.1", K::privateNet},          {"10.255.255.255", K::privateNet},
      {"172.16.0.1", K::privateNet},        {"172.31.255.255", K::privateNet},
      {"172.15.255.255", K::publicAddress}, {"172.32.0.0", K::publicAddress},
      {"192.168.1.1", K::privateNet},       {"192.169.0.1", K::publicAddress},
      {"100.64.0.1", K::privateNet},        {"100.127.255.255", K::privateNet},
      {"100.128.0.0", K::publicAddress},    {"169.254.169.254", K::linkLocal},
      {"192.0.0.8", K::special},            {"192.0.2.1", K::special},
      {"198.18.0.1", K::special},           {"198.19.255.255", K::special},
      {"198.20.0.0", K::publicAddress},     {"198.51.100.7", K::special},
      {"203.0.113.9", K::special},          {"224.0.0.1", K::special},
      {"239.255.255.250", K::special},      {"240.0.0.1", K::special},
      {"255.255.255.255", K::special},      {"8.8.8.8", K::publicAddress},
      {"1.1.1.1", K::publicAddress},        {"93.184.216.34", K::publicAddress},
      {"::", K::unspecified},               {"::1", K::loopback},
      {"::ffff:127.0.0.1", K::loopback},    {"::ffff:10.1.2.3", K::privateNet},
      {"::ffff:169.254.1.1", K::linkLocal}, {"::ffff:0.0.0.0", K::unspecified},
      {"::ffff:8.8.8.8", K::publicAddress}, {"::127.0.0.1", K::loopback},
      {"::8.8.8.8", K::publicAddress},      {"64:ff9b::7f00:1", K::loopback},
      {"64:ff9b::808:808", K::publicAddress}, {"64:ff9b:1::1", K::privateNet},
      {"2002:7f00:1::", K::loopback},       {"2002:c0a8:101::1", K::privateNet},
      {"2002:808:808::1", K::publicAddress}, {"fc00::1", K::privateNet},
      {"fd12:3456::1", K::privateNet},      {"fe80::1", K::linkLocal},
      {"febf::1", K::linkLocal},            {"fec0::1", K::privateNet},
      {"ff02::1", K::special},              {"2001:db8::1", K::special},
      {"2001::1", K::special},              {"2001:1ff::1", K::special},
      {"2001:200::1", K::publicAddress},    {"100::1", K::special},
      {"2607:f8b0:4004:800::200e", K::publicAddress}, {"2a00:1450::1", K::publicAddress},
      {"3fff::1", K::publicAddress},        {"4000::1", K::special},
      {"::2", K::unspecified},              // IPv4-compatible 0.0.0.2
  };
  for (const Row& r : rows) {
    // A colon is enough to choose the parser: IPv6 text must have one and no accepted IPv4 form
    // does.
    auto a = r.text.find(':') != std::string::npos ? parseIPv6(r.text) : parseIPv4Host(r.text);
    // This must stop the test, because the next line dereferences the result.
    ASSERT_TRUE(a) << r.text;
    // Comparing the descriptions makes a failure print words instead of a bare enum value.
    EXPECT_EQ(describe(classifyAddress(*a)), describe(r.want)) << r.text;
  }
}

}  // namespace
}  // namespace vidlark::source
