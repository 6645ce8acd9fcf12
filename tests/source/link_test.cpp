/*
 * Follows a piece of text from the prompt to the decision whether its host may be contacted.
 * isURLLike tells links and IDs from search words, expandVideoID turns an ID into a watch URL, and
 * privateLinkReason gives a reason to refuse a link or none to allow it. That last check takes its
 * resolver as an argument, so a fake with fixed answers serves the tables and also shows which
 * names were looked up. The system resolver is tried separately, on numeric hosts and localhost.
 */
#include "source/link.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "source/host_address.h"
#include "source/watch_url.h"

namespace vidlark::source {
namespace {

TEST(IsURLLikeTest, Table) {
  struct Row {
    std::string text;
    bool want;
  };
  const std::vector<Row> rows = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", true},
      {"http://example.com/x", true},
      {"https://", true},                      // the scheme prefix alone is enough
      {"  https://x y z  ", true},             // trimmed first
      {"HTTPS://www.youtube.com/watch?v=x", false},
      {"ftp://example.com/video", false},
      {"dQw4w9WgXcQ", true},
      {"  dQw4w9WgXcQ\t", true},
      {"-_-_-_-_-_-", true},
      {"breakfast12", true},                   // any 11-letter word
      {"a.b,c!d@e#f", true},                   // other punctuation is allowed
      {"dQw4w9WgXc", false},                   // 10 bytes
      {"dQw4w9WgXcQQ", false},                 // 12 bytes
      {"never gonna", false},                  // 11 bytes with a blank
      {"a/b/c/d/e/f", false},
      {"abcdefghij:", false},
      {"abcdefghij?", false},
      {"abcdefghij&", false},
      {"abcdefghij\"", false},
      {"abcdefghij'", false},
      {"abcde\tfghij", false},
      {"caf\xc3\xa9-noire", true},             // 11 bytes, 10 characters
      {"", false},
  };
  for (const Row& r : rows) EXPECT_EQ(isURLLike(r.text), r.want) << quote(r.text);
}

// What the prompt does with a line typed or pasted at it: a link or a video
// ID is played (as its watch URL), anything else is searched.
TEST(TypedAtThePromptTest, Table) {
  const std::string playlist =
      "https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PLx0sYbCqOb8TBPRdmBHs5Iftvv9TPboYG";
  // 83 bytes of playlist link, 10 of parameters and 200 of filler make 293, and the link must come
  // through whole.
  const std::string longLink = playlist + "&t=42s&pp=" + std::string(200, 'x');
  const std::string watch = "https://www.youtube.com/watch?v=";
  struct Row {
    std::string typed;
    std::string want;  // "search", or the URL played
  };
  // An 11-letter word in lower case only is taken for a search, and a single capital, digit,
  // hyphen or underscore makes it an ID. So "photography" is searched while "Photography" is
  // played.
  const std::vector<Row> rows = {
      {playlist, playlist},
      {longLink, longLink},
      {"https://youtube.com/playlist?list=PLx0sYbCqOb8TBPRdmBHs5Iftvv9TPboYG", "https://youtube.com/playlist?list=PLx0sYbCqOb8TBPRdmBHs5Iftvv9TPboYG"},
      {"dQw4w9WgXcQ", watch + "dQw4w9WgXcQ"},
      {"abcdefghij1", watch + "abcdefghij1"},       // one digit
      {"12345678901", watch + "12345678901"},
      {"abcde-fghij", watch + "abcde-fghij"},       // a hyphen
      {"abcde_fghij", watch + "abcde_fghij"},       // an underscore
      {"Photography", watch + "Photography"},       // one capital
      {"photographY", watch + "photographY"},
      {"photography", "search"},                    // 11 lower-case letters: a word
      {"programming", "search"},
      {"  programming\t", "search"},
      {"photographs", "search"},
      {"photograph", "search"},                     // 10
      {"photographer", "search"},                   // 12
      {"lofi hip hop", "search"},
  };
  // Pins the length of the literal, so that an accidental cut is noticed before the rows use it.
  ASSERT_EQ(playlist.size(), 83u);
  for (const Row& r : rows) {
    const std::string cmd(trimSpace(r.typed));
    // isURLLike has to be asked first. expandVideoID hands back what it does not recognise
    // unchanged, so its result alone cannot tell a search from a link.
    const std::string got = isURLLike(cmd) ? expandVideoID(cmd) : "search";
    EXPECT_EQ(got, r.want) << quote(r.typed);
  }
}

TEST(WatchURLTest, Expansion) {
  struct Row {
    std::string in, want;
  };
  // Expansion looks at the length and a leading "http", not at the characters: "has a space" is 11
  // bytes and is expanded, although isURLLike turns down a text with a blank inside. The "http"
  // test minds case, so "HTTPabcdefg" counts as an ID.
  const std::vector<Row> rows = {
      {"dQw4w9WgXcQ", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
      {"-dQw4w9WgXc", "https://www.youtube.com/watch?v=-dQw4w9WgXc"},
      {"has a space", "https://www.youtube.com/watch?v=has a space"},
      {"httpabcdefg", "httpabcdefg"},      // 11 bytes beginning with "http"
      {"HTTPabcdefg", "https://www.youtube.com/watch?v=HTTPabcdefg"},
      {"dQw4w9WgXc", "dQw4w9WgXc"},
      {"https://youtu.be/dQw4w9WgXcQ", "https://youtu.be/dQw4w9WgXcQ"},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(expandVideoID(r.in), r.want) << quote(r.in);
  // watchURL itself sets no length: three bytes get the prefix too.
  EXPECT_EQ(watchURL("abc"), "https://www.youtube.com/watch?v=abc");
}


// A resolver with a few fixed names; it notes every name it was asked for.
struct FakeResolver {
  // Names in the order asked, with repeats kept.
  std::vector<std::string> asked;
  // The returned function holds a pointer to this object, which must therefore outlive it.
  HostResolver fn() {
    return [this](const std::string& host) -> Result<std::vector<platform::IpAddress>> {
      // Noted before the lookup, so that names which fail to resolve are recorded as well.
      asked.push_back(host);
      // Dereferences the parse result unchecked, so it may be given only valid literals like those
      // below.
      auto a = [](std::string_view t) {
        return t.find(':') != std::string_view::npos ? *parseIPv6(t) : *parseIPv4Host(t);
      };
      if (host == "public.example") return std::vector{a("93.184.216.34")};
      if (host == "v6.example") return std::vector{a("2a00:1450::1")};
      if (host == "both.example") return std::vector{a("93.184.216.34"), a("2a00:1450::1")};
      if (host == "intranet.example") return std::vector{a("10.0.0.5")};
      // The public address comes first on purpose: a check that looked at the first answer alone
      // would let this host through.
      if (host == "mixed.example") return std::vector{a("93.184.216.34"), a("127.0.0.1")};
      if (host == "mapped.example") return std::vector{a("::ffff:192.168.0.1")};
      if (host == "metadata.example") return std::vector{a("169.254.169.254")};
      return fail("Name or service not known");
    };
  }
};

// Which links a caller may paste: the host as the tools would read it, the
// addresses a name resolves to, and links no parser should be trusted with.
TEST(PrivateLinkReasonTest, Table) {
  struct Row {
    std::string url;
    bool allowed;
    std::string asked;  // the name looked up, "" for none
  };
  // Three groups of rows. A name is looked up in lower case and without its trailing dot, so
  // "PUBLIC.Example." is asked for as "public.example". Numeric hosts and localhost names are
  // settled with no lookup. Malformed or ambiguous links, such as those with user info, a
  // backslash, a percent escape or a bad port, are refused before the resolver is reached. A "?"
  // or "#" ends the host, so an address after it does not matter.
  const std::vector<Row> rows = {
      {"https://public.example/watch?v=x", true, "public.example"},
      {"http://public.example", true, "public.example"},
      {"https://PUBLIC.Example./a", true, "public.example"},
      {"https://public.example:443/a", true, "public.example"},
      {"https://public.example:/a", true, "public.example"},
      {"https://v6.example/a", true, "v6.example"},
      {"https://both.example/a", true, "both.example"},
      {"https://public.example?x=http://127.0.0.1/", true, "public.example"},
      {"https://public.example#@127.0.0.1", true, "public.example"},
      {"https://93.184.216.34/a", true, ""},
      {"https://[2a00:1450::1]:8443/a", true, ""},
      {"http://127.0.0.1:8000/manifest.mpd", false, ""},
      {"http://127.1/", false, ""},
      {"http://0x7f000001/", false, ""},
      {"http://2130706433/", false, ""},
      {"http://0177.0.0.1/", false, ""},
      {"http://127.0.0.1./", false, ""},
      {"http://0/", false, ""},
      {"http://0.0.0.0:22/", false, ""},
      {"http://10.1.2.3/", false, ""},
      {"http://192.168.1.1/admin", false, ""},
      {"http://172.20.0.1/", false, ""},
      {"http://169.254.169.254/latest/meta-data/", false, ""},
      {"http://[::1]/", false, ""},
      {"http://[::1]:631/", false, ""},
      {"http://[::]/", false, ""},
      {"http://[::ffff:127.0.0.1]/", false, ""},
      {"http://[::ffff:7f00:1]/", false, ""},
      {"http://[fe80::1]/", false, ""},
      {"http://[fd00::1]/", false, ""},
      {"http://[fe80::1%25eth0]/", false, ""},
      {"http://[::1/", false, ""},
      {"http://[::1]x/", false, ""},
      {"http://localhost/", false, ""},
      {"http://LOCALHOST:8080/", false, ""},
      {"http://localhost./", false, ""},
      {"http://foo.localhost/", false, ""},
      {"http://intranet.example/", false, "intranet.example"},
      {"http://mixed.example/", false, "mixed.example"},
      {"http://mapped.example/", false, "mapped.example"},
      {"http://metadata.example/", false, "metadata.example"},
      {"http://nowhere.example/", false, "nowhere.example"},
      {"http://user@public.example/", false, ""},
      {"http://public.example@127.0.0.1/", false, ""},
      {"http://127.0.0.1\\@public.example/", false, ""},
      {"http://public.example\\x/", false, ""},
      {"http://public.example /", false, ""},
      {"http://public.example/\x01", false, ""},
      {"http://p\xc3\xbc" "blic.example/", false, ""},
      {"http://public.example:99999/", false, ""},
      {"http://public.example:8x/", false, ""},
      {"http://public.example:1:2/", false, ""},
      {"http://pub%6cic.example/", false, ""},
      {"http://1.2.3.4.5/", false, ""},            // ends in a number, no address
      {"http://example.123/", false, ""},
      {"http://example.0x1f/", false, ""},
      {"http://a..b/", false, ""},
      {"http://.public.example/", false, ""},
      {"http:///127.0.0.1/", false, ""},
      {"https://", false, ""},
      {"http://:80/", false, ""},
      {"ftp://public.example/", false, ""},
  };
  for (const Row& r : rows) {
    // A new resolver for each row, so that names from earlier rows do not count.
    FakeResolver res;
    auto why = privateLinkReason(r.url, res.fn());
    EXPECT_EQ(!why.has_value(), r.allowed) << quote(r.url) << ": " << why.value_or("allowed");
    // An empty name must become an empty list, not a list holding one empty string. This is what
    // proves that a refusal came without a lookup.
    EXPECT_EQ(res.asked, r.asked.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.asked})
        << quote(r.url);
  }
}

TEST(PrivateLinkReasonTest, SaysWhatTheAddressIs) {
  FakeResolver res;
  // The reason names the address that caused the refusal, here the second of two. If the link were
  // allowed, value_or would give "" and the comparison would fail.
  EXPECT_EQ(privateLinkReason("http://mixed.example/", res.fn()).value_or(""),
            "the host resolves to 127.0.0.1, a loopback address");
  EXPECT_EQ(privateLinkReason("http://[::ffff:10.0.0.1]/", res.fn()).value_or(""),
            "the host is 0:0:0:0:0:ffff:a00:1, a private address");
  EXPECT_EQ(privateLinkReason("http://nowhere.example/", res.fn()).value_or(""),
            "the host does not resolve: Name or service not known");
}

// The system's resolver: numeric forms and the hosts file, never a name
// server (the tests have no network).
TEST(SystemResolverTest, NumericHosts) {
  auto resolve = systemResolver(std::chrono::seconds(10));
  auto lo = resolve("127.0.0.1");
  ASSERT_TRUE(lo) << lo.error().message;
  // Compares the whole list, so the same address returned twice would fail.
  EXPECT_EQ(*lo, std::vector{*parseIPv4Host("127.0.0.1")});
  auto six = resolve("::1");
  ASSERT_TRUE(six) << six.error().message;
  EXPECT_EQ(*six, std::vector{*parseIPv6("::1")});
}

TEST(SystemResolverTest, LocalhostFromTheHostsFile) {
  auto resolve = systemResolver(std::chrono::seconds(10));
  auto named = resolve("localhost");
  ASSERT_TRUE(named) << named.error().message;
  // Without this an empty answer would pass, as the loop below would check nothing.
  ASSERT_FALSE(named->empty());
  for (const auto& a : *named) EXPECT_EQ(classifyAddress(a), AddressKind::loopback);
}

}  // namespace
}  // namespace vidlark::source
