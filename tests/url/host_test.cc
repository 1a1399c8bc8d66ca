// The host parser: domains through UTS #46, forbidden code points, IPv4 and IPv6 forms, opaque hosts, and
// the spellings of the platform's host that must (or must not) come out as the same text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "zurl/url.h"
#include "case_names.h"

namespace {

using Kind = zurl::Url::HostKind;

struct HostCase {
  std::string_view input;  // a whole URL
  const char* hostname;    // nullptr: the parse fails
  Kind kind;
};

std::ostream& operator<<(std::ostream& os, const HostCase& c) { return os << "input=\"" << c.input << "\""; }

class Host : public testing::TestWithParam<HostCase> {};

auto named_host(std::span<const HostCase> table) {
  return zurl_test::named_by<HostCase>(table, [](const HostCase& c) { return zurl_test::case_name(c.input); });
}

TEST_P(Host, ParsesToExpectedHost) {
  const HostCase& c = GetParam();
  const auto url = zurl::Url::parse(c.input);
  if (!c.hostname) {
    EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    return;
  }
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->hostname(), c.hostname);
  EXPECT_EQ(url->host_kind(), c.kind);
  const auto again = zurl::Url::parse(url->href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->hostname(), url->hostname());
}

// Domains: case, percent-decoding, UTS #46 mapping, ignored and disallowed code points.
const HostCase domain_cases[] = {
    {"http://ExAmPlE.CoM", "example.com", Kind::Domain},
    {"http://GOO\xE2\x80\x8B\xE2\x81\xA0\xEF\xBB\xBFgoo.com", "googoo.com", Kind::Domain},
    {"http://www.foo\xE3\x80\x82" "bar.com", "www.foo.bar.com", Kind::Domain},
    {"http://\xEF\xBC\xA7\xEF\xBD\x8F.com", "go.com", Kind::Domain},  // full-width "Go"
    {"http://%41.com", "a.com", Kind::Domain},
    {"http://\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xBD\xA0\xE5\xA5\xBD", "xn--6qqa088eba", Kind::Domain},
    {"https://fa\xC3\x9F.ExAmPlE/", "xn--fa-hia.example", Kind::Domain},  // non-transitional: ß stays
    {"http://%E4%BD%A0%E5%A5%BD", "xn--6qq79v", Kind::Domain},
    {"http://xn--6qqa088eba/", "xn--6qqa088eba", Kind::Domain},
    {"http://XN--6QQA088EBA/", "xn--6qqa088eba", Kind::Domain},
    {"http://./", ".", Kind::Domain},
    {"http://../", "..", Kind::Domain},
    {"http://a..b/", "a..b", Kind::Domain},  // empty labels: no DNS length checks
    {"http://-x-.test/", "-x-.test", Kind::Domain},  // no hyphen checks
    {"http://ab--cd.test/", "ab--cd.test", Kind::Domain},
    {"http://foo.09../", "foo.09..", Kind::Domain},
    {"http://a_b.test/", "a_b.test", Kind::Domain},  // no STD3 rules
    {"http://a*b.test/", "a*b.test", Kind::Domain},
    {"http://" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.test/",
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.test", Kind::Domain},
    {"http://example example.com", nullptr, Kind::None},
    {"http://Goo%20 goo%7C|.com", nullptr, Kind::None},
    {"http://GOO\xC2\xA0\xE3\x80\x80goo.com", nullptr, Kind::None},  // both map to a space
    {"http://\xEF\xB7\x90zyx.com", nullptr, Kind::None},             // U+FDD0 is disallowed
    {"http://%ef%b7%90zyx.com", nullptr, Kind::None},
    {"http://%ef%bc%85%ef%bc%94%ef%bc%91.com", nullptr, Kind::None},  // full-width "%41" gives a "%"
    {"http://%zz%66%a.com", nullptr, Kind::None},
    {"http://%25", nullptr, Kind::None},
    {"http://hello%00", nullptr, Kind::None},
    {"http://%ff/", nullptr, Kind::None},  // not UTF-8 once decoded
    {"http://a%7Fb/", nullptr, Kind::None},
    {"http://a%1Fb/", nullptr, Kind::None},
    {"http://a\xE2\x80\x8D" "b.com/", nullptr, Kind::None},  // ZWJ outside its context
    {"http://\xD7\x90" "a.com/", nullptr, Kind::None},       // mixed right-to-left label
    {"http://\xD7\x90\xD7\x91.com/", "xn--4dbc.com", Kind::Domain},
    {"http://xn--a.com/", nullptr, Kind::None},  // invalid Punycode
    {"http:///", nullptr, Kind::None},
    {"http://", nullptr, Kind::None},
    {"http://user@/", nullptr, Kind::None},
    {"https://\xE2\x80\x8B/", nullptr, Kind::None},  // maps to nothing: empty host
    {"http://[www.google.com]/", nullptr, Kind::None},
    {"http://[]", nullptr, Kind::None},
    {"http://[:]", nullptr, Kind::None},
    {"http://a<b/", nullptr, Kind::None},
    {"http://a>b/", nullptr, Kind::None},
    {"http://a^b/", nullptr, Kind::None},
    {"http://a|b/", nullptr, Kind::None},
    {"http://a%b/", nullptr, Kind::None},
    {"http://a%2Fb/", nullptr, Kind::None},
    {"http://a%3Ab/", nullptr, Kind::None},
    {"http://a%40b/", nullptr, Kind::None},
    {"http://a%5Cb/", nullptr, Kind::None},
    {"http://a%23b/", nullptr, Kind::None},
    {"http://a%3Fb/", nullptr, Kind::None},
};
INSTANTIATE_TEST_SUITE_P(Domains, Host, testing::ValuesIn(domain_cases), named_host(domain_cases));

// IPv4: decimal, hex, octal, fewer parts, the ends-in-a-number rule.
const HostCase ipv4_cases[] = {
    {"http://192.168.0.1/", "192.168.0.1", Kind::IPv4},
    {"http://0Xc0.0250.01", "192.168.0.1", Kind::IPv4},
    {"http://0x.0x.0", "0.0.0.0", Kind::IPv4},
    {"http://0x7f.1", "127.0.0.1", Kind::IPv4},
    {"http://127.1", "127.0.0.1", Kind::IPv4},
    {"http://127.0.0.1.", "127.0.0.1", Kind::IPv4},
    {"http://1.2.3.", "1.2.0.3", Kind::IPv4},
    {"http://256", "0.0.1.0", Kind::IPv4},
    {"http://4294967295", "255.255.255.255", Kind::IPv4},
    {"http://0xffffffff", "255.255.255.255", Kind::IPv4},
    {"http://0", "0.0.0.0", Kind::IPv4},
    {"http://00", "0.0.0.0", Kind::IPv4},
    {"http://017700000001/", "127.0.0.1", Kind::IPv4},
    {"http://%30%78%37%66.1/", "127.0.0.1", Kind::IPv4},
    {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.1/", "127.0.0.1", Kind::IPv4},  // full-width digits
    {"http://1.2.3.4.5", nullptr, Kind::None},
    {"http://1.2.3.4.5.", nullptr, Kind::None},
    {"http://192.168.0.257", nullptr, Kind::None},
    {"http://256.256.256.256", nullptr, Kind::None},
    {"http://0x100000000/", nullptr, Kind::None},
    {"http://4294967296", nullptr, Kind::None},
    {"http://0xffffffff1", nullptr, Kind::None},
    {"http://10000000000", nullptr, Kind::None},
    {"http://0999999999999999999/", nullptr, Kind::None},
    {"http://0..0x300/", nullptr, Kind::None},
    {"http://0..0x300./", nullptr, Kind::None},
    {"http://foo.09", nullptr, Kind::None},
    {"http://foo.0x4", nullptr, Kind::None},
    {"http://foo.1.2.3.4", nullptr, Kind::None},
    {"http://foo.2.3.4", nullptr, Kind::None},
    {"http://1.2.3.09", nullptr, Kind::None},
    {"http://09.2.3.4", nullptr, Kind::None},
    {"http://0x1.2.3.4.5", nullptr, Kind::None},
    {"http://%3g%78%63%30%2e%30%32%35%30%2E.06", nullptr, Kind::None},
    {"http://192.168.0.1 hello", nullptr, Kind::None},
    {"http://1.0x/", "1.0.0.0", Kind::IPv4},
    {"http://09.x/", "09.x", Kind::Domain},     // the last label decides
    {"http://1.2.3.4x/", "1.2.3.4x", Kind::Domain},
    {"sc://127.1/", "127.1", Kind::Opaque},     // only special schemes read IPv4 forms
};
INSTANTIATE_TEST_SUITE_P(IPv4, Host, testing::ValuesIn(ipv4_cases), named_host(ipv4_cases));

// IPv6: compressed serialization (first longest run of zeros), embedded IPv4, failures.
const HostCase ipv6_cases[] = {
    {"http://[2001::1]", "[2001::1]", Kind::IPv6},
    {"http://[::127.0.0.1]", "[::7f00:1]", Kind::IPv6},
    {"http://[0:0:0:0:0:0:13.1.68.3]", "[::d01:4403]", Kind::IPv6},
    {"http://[2001::1]:80", "[2001::1]", Kind::IPv6},
    {"http://[0:1:0:1:0:1:0:1]", "[0:1:0:1:0:1:0:1]", Kind::IPv6},
    {"http://[1:0:1:0:1:0:1:0]", "[1:0:1:0:1:0:1:0]", Kind::IPv6},
    {"http://[1:0::]", "[1::]", Kind::IPv6},
    {"http://[0::0]", "[::]", Kind::IPv6},
    {"http://[::]", "[::]", Kind::IPv6},
    {"http://[::1]", "[::1]", Kind::IPv6},
    {"http://[1:2:3:4:5:6:7::]", "[1:2:3:4:5:6:7:0]", Kind::IPv6},
    {"http://[::ffff:192.168.0.1]", "[::ffff:c0a8:1]", Kind::IPv6},
    {"http://[1:0:0:2::3:0]", "[1::2:0:0:3:0]", Kind::IPv6},
    {"http://[2001:db8:0:0:1:0:0:1]", "[2001:db8::1:0:0:1]", Kind::IPv6},
    {"http://[ABCD:EF01:2345:6789:ABCD:EF01:2345:6789]", "[abcd:ef01:2345:6789:abcd:ef01:2345:6789]", Kind::IPv6},
    {"http://[0001:0002::0003]", "[1:2::3]", Kind::IPv6},
    {"http://2001::1", nullptr, Kind::None},
    {"http://2001::1]", nullptr, Kind::None},
    {"http://2001::1]:80", nullptr, Kind::None},
    {"http://[::1.2.3.]", nullptr, Kind::None},
    {"http://[::1.2.]", nullptr, Kind::None},
    {"http://[::1.]", nullptr, Kind::None},
    {"http://[::.1.2]", nullptr, Kind::None},
    {"http://[::1.2.3.4x]", nullptr, Kind::None},
    {"http://[::127.0.0.0.1]", nullptr, Kind::None},
    {"http://[::127.00.0.1]", nullptr, Kind::None},
    {"http://[::256.0.0.1]", nullptr, Kind::None},
    {"http://[0:0:0:0:0:0:0:0:0]", nullptr, Kind::None},
    {"http://[::1:2:3:4:5:6:7:8]", nullptr, Kind::None},
    {"http://[1:2:3:4:5:6:7]", nullptr, Kind::None},
    {"http://[1::2::3]", nullptr, Kind::None},
    {"http://[:1]", nullptr, Kind::None},
    {"http://[1:]", nullptr, Kind::None},
    {"http://[12345::]", nullptr, Kind::None},
    {"http://[1:2:3:4:5:6:7:1.2.3.4]", nullptr, Kind::None},
    {"http://[::1", nullptr, Kind::None},
    {"http://[%3A%3A1]", nullptr, Kind::None},
    {"http://[::1]x/", nullptr, Kind::None},
};
INSTANTIATE_TEST_SUITE_P(IPv6, Host, testing::ValuesIn(ipv6_cases), named_host(ipv6_cases));

// Opaque and empty hosts of non-special schemes: no mapping, percent-encoding of what is not ASCII.
const HostCase opaque_cases[] = {
    {"sc://ExAmPlE.CoM/", "ExAmPlE.CoM", Kind::Opaque},
    {"sc://fa\xC3\x9F.ExAmPlE/", "fa%C3%9F.ExAmPlE", Kind::Opaque},
    {"sc://%41/", "%41", Kind::Opaque},
    {"sc://%/", "%", Kind::Opaque},
    {"sc://a\x7F" "b/", "a%7Fb", Kind::Opaque},
    {"sc://a%20b/", "a%20b", Kind::Opaque},
    {"sc:///", "", Kind::Empty},
    {"sc://:@/x", nullptr, Kind::None},
    {"sc://a b/", nullptr, Kind::None},
    {"sc://a@b@c/", "c", Kind::Opaque},
    {"file:///x", "", Kind::Empty},
    {"file://localhost/x", "", Kind::Empty},
    {"file://127.1/x", "127.0.0.1", Kind::IPv4},
};
INSTANTIATE_TEST_SUITE_P(Opaque, Host, testing::ValuesIn(opaque_cases), named_host(opaque_cases));

// The platform's host as an attacker might spell it. Every case says which host a browser would
// contact; comparisons of hostname() against "app.zivek.ir" must follow it.
const HostCase spoofing_cases[] = {
    {"https://APP.ZIVEK.IR/", "app.zivek.ir", Kind::Domain},
    {"https://app%2Ezivek.ir/", "app.zivek.ir", Kind::Domain},
    {"https://app%2ezivek%2Eir/", "app.zivek.ir", Kind::Domain},
    {"https://%61%70%70.zivek.ir/", "app.zivek.ir", Kind::Domain},
    {"https://\xEF\xBD\x81\xEF\xBD\x90\xEF\xBD\x90\xEF\xBC\x8E\xEF\xBD\x9A\xEF\xBD\x89\xEF\xBD\x96\xEF\xBD\x85"
     "\xEF\xBD\x8B\xEF\xBC\x8E\xEF\xBD\x89\xEF\xBD\x92/",
     "app.zivek.ir", Kind::Domain},                                          // full-width letters and dots
    {"https://app\xE3\x80\x82zivek\xEF\xBD\xA1ir/", "app.zivek.ir", Kind::Domain},  // ideographic full stops
    {"https://ap\xC2\xAD" "p.zivek.ir/", "app.zivek.ir", Kind::Domain},           // soft hyphen is ignored
    {"https://app.zive\xE2\x84\xAA.ir/", "app.zivek.ir", Kind::Domain},           // KELVIN SIGN maps to "k"
    {"https://APP.zivek.ir:443/", "app.zivek.ir", Kind::Domain},
    {"https:app.zivek.ir/x", "app.zivek.ir", Kind::Domain},
    {"https:\\\\app.zivek.ir\\x", "app.zivek.ir", Kind::Domain},
    {" https://app.zivek.ir/ ", "app.zivek.ir", Kind::Domain},
    {"https://ap\tp.zivek\n.ir/", "app.zivek.ir", Kind::Domain},
    // Spellings that name other hosts.
    {"https://app.zivek.ir./", "app.zivek.ir.", Kind::Domain},  // trailing dot: another host text
    {"https://\xD0\xB0pp.zivek.ir/", "xn--pp-6kc.zivek.ir", Kind::Domain},  // Cyrillic "a"
    {"https://app.zivek.ir@evil.test/", "evil.test", Kind::Domain},
    {"https://app.zivek.ir:443@evil.test/", "evil.test", Kind::Domain},
    {"https://app.zivek.ir%40evil.test/", nullptr, Kind::None},
    {"https://evil.test#@app.zivek.ir/", "evil.test", Kind::Domain},
    {"https://evil.test?@app.zivek.ir/", "evil.test", Kind::Domain},
    {"https://evil.test\\@app.zivek.ir/", "evil.test", Kind::Domain},
    {"https://evil.test/@app.zivek.ir/", "evil.test", Kind::Domain},
    {"https://app.zivek.ir.evil.test/", "app.zivek.ir.evil.test", Kind::Domain},
    {"https://evilzivek.ir/", "evilzivek.ir", Kind::Domain},
    {"https://app.zivek.ir%2F.evil.test/", nullptr, Kind::None},
    {"https://app.zivek.ir%00.evil.test/", nullptr, Kind::None},
    {"https://app.zivek.ir%5C.evil.test/", nullptr, Kind::None},
    {"https://%5Bapp.zivek.ir%5D/", nullptr, Kind::None},
    {"https://app.zivek.ir\xEF\xBC\x8F" "evil.test/", nullptr, Kind::None},  // full-width solidus maps to "/"
    {"https://app.zivek.ir\xEF\xBC\xA0" "evil.test/", nullptr, Kind::None},  // full-width commercial at
    {"https://0x7f.0.0.1/", "127.0.0.1", Kind::IPv4},
    {"https://2130706433/", "127.0.0.1", Kind::IPv4},
    {"https://[::ffff:127.0.0.1]/", "[::ffff:7f00:1]", Kind::IPv6},
    {"https://[0:0::1]/", "[::1]", Kind::IPv6},
};
INSTANTIATE_TEST_SUITE_P(Spoofing, Host, testing::ValuesIn(spoofing_cases), named_host(spoofing_cases));

TEST(HostComparison, OnlyTheSameHostTextMatchesTheAppHost) {
  const auto panel = zurl::Url::parse("https://app.zivek.ir/app/referral?standalone=1&sv=1.1.0.12");
  ASSERT_TRUE(panel);
  struct Case {
    const char* input;
    bool same;
  } cases[] = {
      {"https://App.Zivek.Ir/other", true},
      {"https://user:pw@app.zivek.ir:8443/", true},  // ports and user information are not compared
      {"http://app.zivek.ir/", true},                // the scheme is checked separately
      {"https://app.zivek.ir./", false},
      {"https://web.zivek.ir/", false},
      {"https://zivek.ir/", false},
      {"https://app.zivek.ir@evil.test/", false},
      {"https://evil.test/?https://app.zivek.ir", false},
  };
  for (const Case& c : cases) {
    const auto url = zurl::Url::parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->hostname() == panel->hostname(), c.same) << c.input;
  }
}

// Relative references resolved against the panel address: which of them leave the app host.
TEST(HostComparison, RelativeReferencesAgainstThePanelAddress) {
  const auto panel = zurl::Url::parse("https://app.zivek.ir/app/referral?standalone=1");
  ASSERT_TRUE(panel);
  struct Case {
    const char* input;
    const char* href;
  } cases[] = {
      {"//evil.test/x", "https://evil.test/x"},
      {"\\\\evil.test", "https://evil.test/"},
      {"/\\evil.test", "https://evil.test/"},
      {"\\/evil.test", "https://evil.test/"},
      {"///evil.test", "https://evil.test/"},
      {"http:evil.test", "http://evil.test/"},      // another scheme: an authority follows
      {"https:evil.test", "https://app.zivek.ir/app/evil.test"},  // the same scheme: a relative path
      {"https:/evil.test", "https://app.zivek.ir/evil.test"},
      {"/%2F/evil.test", "https://app.zivek.ir/%2F/evil.test"},
      {"/..//evil.test", "https://app.zivek.ir//evil.test"},
      {"?next=//evil.test", "https://app.zivek.ir/app/referral?next=//evil.test"},
      {"\x01//evil.test", "https://evil.test/"},  // leading C0 controls are removed
  };
  for (const Case& c : cases) {
    const auto url = zurl::Url::parse(c.input, &*panel);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

}  // namespace
