// The basic URL parser and the serializer: cases written from the URL Standard's own examples.
#include <gtest/gtest.h>

#include <optional>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zurl/url.h"
#include "case_names.h"

namespace {

using namespace std::string_view_literals;

struct HrefCase {
  std::string_view input;
  const char* base;  // nullptr: no base
  const char* href;  // nullptr: the parse fails
};

std::ostream& operator<<(std::ostream& os, const HrefCase& c) {
  return os << "input=\"" << c.input << "\" base=\"" << (c.base ? c.base : "(none)") << "\"";
}

std::optional<zurl::Url> parse_with(std::string_view input, const char* base) {
  if (!base) return zurl::Url::parse(input);
  const auto b = zurl::Url::parse(base);
  if (!b) {
    ADD_FAILURE() << "base does not parse: " << base;
    return std::nullopt;
  }
  return zurl::Url::parse(input, &*b);
}

class Href : public testing::TestWithParam<HrefCase> {};

// Each case is named by its input, and by its base when it has one.
auto named_href(std::span<const HrefCase> table) {
  return zurl_test::named_by<HrefCase>(table, [](const HrefCase& c) {
    return zurl_test::case_name(c.input) + (c.base ? "_on_" + zurl_test::case_name(c.base) : std::string());
  });
}

TEST_P(Href, ParsesToExpectedSerialization) {
  const HrefCase& c = GetParam();
  const auto url = parse_with(c.input, c.base);
  if (!c.href) {
    EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    return;
  }
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), c.href);
  // The serialization parses back to itself.
  const auto again = zurl::Url::parse(url->href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->href(), url->href());
}

constexpr const char* example_base = "http://example.org/foo/bar";
constexpr const char* file_base = "file:///tmp/mock/path";

// Input clean-up, schemes, relative references against a special base.
const HrefCase general_cases[] = {
    {"http://example\t.\norg", example_base, "http://example.org/"},
    {"http://user:pass@foo:21/bar;par?b#c", example_base, "http://user:pass@foo:21/bar;par?b#c"},
    {"https://test:@test", nullptr, "https://test@test/"},
    {"https://:@test", nullptr, "https://test/"},
    {"non-special://test:@test/x", nullptr, "non-special://test@test/x"},
    {"non-special://:@test/x", nullptr, "non-special://test/x"},
    {"http:foo.com", example_base, "http://example.org/foo/foo.com"},
    {"\t   :foo.com   \n", example_base, "http://example.org/foo/:foo.com"},
    {" foo.com  ", example_base, "http://example.org/foo/foo.com"},
    {"a:\t foo.com", example_base, "a: foo.com"},
    {"http://f:21/ b ? d # e ", example_base, "http://f:21/%20b%20?%20d%20#%20e"},
    {"lolscheme:x x#x x", example_base, "lolscheme:x x#x%20x"},
    {"", example_base, "http://example.org/foo/bar"},
    {"  \t", example_base, "http://example.org/foo/bar"},
    {":foo.com/", example_base, "http://example.org/foo/:foo.com/"},
    {":", example_base, "http://example.org/foo/:"},
    {":#", example_base, "http://example.org/foo/:#"},
    {"#", example_base, "http://example.org/foo/bar#"},
    {"#/", example_base, "http://example.org/foo/bar#/"},
    {"#\\", example_base, "http://example.org/foo/bar#\\"},
    {"#;?", example_base, "http://example.org/foo/bar#;?"},
    {"?", example_base, "http://example.org/foo/bar?"},
    {"/", example_base, "http://example.org/"},
    {":23", example_base, "http://example.org/foo/:23"},
    {"/:23", example_base, "http://example.org/:23"},
    {"\\x", example_base, "http://example.org/x"},
    {"\\\\x\\hello", example_base, "http://x/hello"},
    {"::", example_base, "http://example.org/foo/::"},
    {"::23", example_base, "http://example.org/foo/::23"},
    {"foo://", example_base, "foo://"},
    {"http://a:b@c:29/d", example_base, "http://a:b@c:29/d"},
    {"http::@c:29", example_base, "http://example.org/foo/:@c:29"},
    {"http://&a:foo(b]c@d:2/", example_base, "http://&a:foo(b%5Dc@d:2/"},
    {"http://::@c@d:2", example_base, "http://:%3A%40c@d:2/"},
    {"http://foo.com:b@d/", example_base, "http://foo.com:b@d/"},
    {"http://foo.com/\\@", example_base, "http://foo.com//@"},
    {"http:\\\\foo.com\\", example_base, "http://foo.com/"},
    {"http:\\\\a\\b:c\\d@foo.com\\", example_base, "http://a/b:c/d@foo.com/"},
    {"http://user@pass@x/", nullptr, "http://user%40pass@x/"},
    {"http://a b:c\"d@x/", nullptr, "http://a%20b:c%22d@x/"},
    {"foo:/", example_base, "foo:/"},
    {"foo:/bar.com/", example_base, "foo:/bar.com/"},
    {"foo://///////", example_base, "foo://///////"},
    {"foo://///////bar.com/", example_base, "foo://///////bar.com/"},
    {"foo:////://///", example_base, "foo:////://///"},
    {"c:/foo", example_base, "c:/foo"},
    {"//foo/bar", example_base, "http://foo/bar"},
    {"//", example_base, nullptr},
    {"http://foo/path;a??e#f#g", example_base, "http://foo/path;a??e#f#g"},
    {"http://foo/abcd?efgh?ijkl", example_base, "http://foo/abcd?efgh?ijkl"},
    {"http://foo/abcd#foo?bar", example_base, "http://foo/abcd#foo?bar"},
    {"[61:24:74]:98", example_base, "http://example.org/foo/[61:24:74]:98"},
    {"http:[61:27]/:foo", example_base, "http://example.org/foo/[61:27]/:foo"},
    {"http:/example.com/", example_base, "http://example.org/example.com/"},
    {"ftp:/example.com/", example_base, "ftp://example.com/"},
    {"https:/example.com/", example_base, "https://example.com/"},
    {"madeupscheme:/example.com/", example_base, "madeupscheme:/example.com/"},
    {"file:/example.com/", example_base, "file:///example.com/"},
    {"ftps:/example.com/", example_base, "ftps:/example.com/"},
    {"ws:/example.com/", example_base, "ws://example.com/"},
    {"data:/example.com/", example_base, "data:/example.com/"},
    {"javascript:/example.com/", example_base, "javascript:/example.com/"},
    {"http:example.com/", example_base, "http://example.org/foo/example.com/"},
    {"ftp:example.com/", example_base, "ftp://example.com/"},
    {"https:example.com/", example_base, "https://example.com/"},
    {"/a/b/c", example_base, "http://example.org/a/b/c"},
    {"/a/ /c", example_base, "http://example.org/a/%20/c"},
    {"/a%2fc", example_base, "http://example.org/a%2fc"},
    {"/a/%2f/c", example_base, "http://example.org/a/%2f/c"},
    {"#\xCE\xB2", example_base, "http://example.org/foo/bar#%CE%B2"},
    {"data:text/html,test#test", example_base, "data:text/html,test#test"},
    {"tel:1234567890", example_base, "tel:1234567890"},
    {"ssh://example.com/foo/bar.git", "http://example.org/", "ssh://example.com/foo/bar.git"},
    {"HTTP://EXAMPLE.COM/A", nullptr, "http://example.com/A"},
    {"a+b-c.d:x", nullptr, "a+b-c.d:x"},
    {"1http://x/", nullptr, nullptr},  // not a scheme, and no base
    {"x", nullptr, nullptr},
    {"test", "about:blank", nullptr},
    {"#frag", "about:blank", "about:blank#frag"},
    {"?q", "about:blank", nullptr},
};
INSTANTIATE_TEST_SUITE_P(General, Href, testing::ValuesIn(general_cases), named_href(general_cases));

// Ports: digits only, at most 65535, the scheme's default port removed.
const HrefCase port_cases[] = {
    {"http://f:/c", example_base, "http://f/c"},
    {"http://f:0/c", example_base, "http://f:0/c"},
    {"http://f:00000000000000/c", example_base, "http://f:0/c"},
    {"http://f:00000000000000000000080/c", example_base, "http://f/c"},
    {"http://f:\n/c", example_base, "http://f/c"},
    {"http://f:65535/c", example_base, "http://f:65535/c"},
    {"https://f:443/", nullptr, "https://f/"},
    {"https://f:80/", nullptr, "https://f:80/"},
    {"ws://f:80/", nullptr, "ws://f/"},
    {"wss://f:443/", nullptr, "wss://f/"},
    {"ftp://f:21/", nullptr, "ftp://f/"},
    {"sc://f:80/", nullptr, "sc://f:80/"},
    {"http://f:b/c", example_base, nullptr},
    {"http://f: /c", example_base, nullptr},
    {"http://f:fifty-two/c", example_base, nullptr},
    {"http://f:65536/c", example_base, nullptr},
    {"http://f:999999/c", example_base, nullptr},
    {"non-special://f:999999/c", example_base, nullptr},
    {"http://f: 21 / b ? d # e ", example_base, nullptr},
    {"http://f:-1/", nullptr, nullptr},
    {"http://f:+80/", nullptr, nullptr},
    {"http://:80/", nullptr, nullptr},
    {"sc://:12/", nullptr, nullptr},
    {"http://[::1]:/", nullptr, "http://[::1]/"},
    {"http://[1::2]:3:4", example_base, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Ports, Href, testing::ValuesIn(port_cases), named_href(port_cases));

// Paths: dot segments (also percent-encoded), percent-encoding, backslashes in special URLs.
const HrefCase path_cases[] = {
    {"http://example.com/foo/../../..", nullptr, "http://example.com/"},
    {"http://example.com/foo/../../../ton", nullptr, "http://example.com/ton"},
    {"http://example.com/foo/.", nullptr, "http://example.com/foo/"},
    {"http://example.com/foo/..", nullptr, "http://example.com/"},
    {"http://example.com/foo/./", nullptr, "http://example.com/foo/"},
    {"http://example.com/foo/bar/..", nullptr, "http://example.com/foo/"},
    {"http://example.com/foo/bar/../", nullptr, "http://example.com/foo/"},
    {"http://example.com/foo/..bar", nullptr, "http://example.com/foo/..bar"},
    {"http://example.com/foo/bar/../ton/../../a", nullptr, "http://example.com/a"},
    {"http://example.com/foo/%2e", nullptr, "http://example.com/foo/"},
    {"http://example.com/foo/%2e%2", nullptr, "http://example.com/foo/%2e%2"},
    {"http://example.com/foo/%2e./%2e%2e/.%2e/%2e.bar", nullptr, "http://example.com/%2e.bar"},
    {"http://example.com/foo/%2E%2e/x", nullptr, "http://example.com/x"},
    {"http://example.com////../..", nullptr, "http://example.com//"},
    {"http://example.com/foo/bar//../..", nullptr, "http://example.com/foo/"},
    {"http://example.com/foo/bar//..", nullptr, "http://example.com/foo/bar/"},
    {"http://example.com/%20foo", nullptr, "http://example.com/%20foo"},
    {"http://example.com/foo%", nullptr, "http://example.com/foo%"},
    {"http://example.com/foo%2zbar", nullptr, "http://example.com/foo%2zbar"},
    {"http://example.com/foo%2\xC2\xA9zbar", nullptr, "http://example.com/foo%2%C2%A9zbar"},
    {"http://example.com/foo%41%7a", nullptr, "http://example.com/foo%41%7a"},
    {"http://example.com/foo\t\xC2\x91%91", nullptr, "http://example.com/foo%C2%91%91"},
    {"http://example.com/foo%00%51", nullptr, "http://example.com/foo%00%51"},
    {"http://example.com/(%28:%3A%29)", nullptr, "http://example.com/(%28:%3A%29)"},
    {"http://example.com/%3A%3a%3C%3c", nullptr, "http://example.com/%3A%3a%3C%3c"},
    {"http://example.com/foo\tbar", nullptr, "http://example.com/foobar"},
    {"http://example.com\\\\foo\\\\bar", nullptr, "http://example.com//foo//bar"},
    {"http://example.com/@asdf%40", nullptr, "http://example.com/@asdf%40"},
    {"http://example.com/\xE4\xBD\xA0\xE5\xA5\xBD", nullptr, "http://example.com/%E4%BD%A0%E5%A5%BD"},
    {"http://example.com/\xE2\x80\xA5/foo", nullptr, "http://example.com/%E2%80%A5/foo"},
    {"http://example.com/\"<>`{}^|", nullptr, "http://example.com/%22%3C%3E%60%7B%7D%5E|"},
    {"http://example.com/\xFF", nullptr, "http://example.com/%EF%BF%BD"},  // not UTF-8: U+FFFD
    // One U+FFFD for each maximal ill-formed subpart; a tab inside a sequence ends it there.
    {"http://example.com/\xE2\x82/\xF0\x9F\x98", nullptr, "http://example.com/%EF%BF%BD/%EF%BF%BD"},
    {"http://example.com/\xE2\x82\t\xAC", nullptr, "http://example.com/%EF%BF%BD%EF%BF%BD"},
    {"http://example.com/\xC0\xAF\xED\xA0\x80", nullptr,
     "http://example.com/%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
    {"sc://h/a/b/../c/./d", nullptr, "sc://h/a/c/d"},
    {"sc://h/a\\b", nullptr, "sc://h/a\\b"},
    {"../x", "sc://h/a/b/c", "sc://h/a/x"},
    {"?q", "sc://h/p", "sc://h/p?q"},
    {"x", "sc://h", "sc://h/x"},
    // A path that begins with an empty segment and has no host is kept from reading as an authority.
    {"web+demo:/.//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
    {"web+demo:/path/..//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
    {"nonspecial:/.//", nullptr, "nonspecial:/.//"},
    {"nonspecial:/..//", nullptr, "nonspecial:/.//"},
    {"nonspecial:/a/..//", nullptr, "nonspecial:/.//"},
    {"nonspecial:/.//path", nullptr, "nonspecial:/.//path"},
    {"nonspecial:/..//path", nullptr, "nonspecial:/.//path"},
    {"nonspecial:/a/..//path", nullptr, "nonspecial:/.//path"},
    {"/.//path", "nonspecial:/p", "nonspecial:/.//path"},
    {"..//path", "nonspecial:/p", "nonspecial:/.//path"},
    {"a/..//path", "nonspecial:/p", "nonspecial:/.//path"},
};
INSTANTIATE_TEST_SUITE_P(Paths, Href, testing::ValuesIn(path_cases), named_href(path_cases));

// Opaque paths, queries and fragments with their encode sets.
const HrefCase opaque_query_fragment_cases[] = {
    {"sc:\\../", nullptr, "sc:\\../"},
    {"sc::a@example.net", nullptr, "sc::a@example.net"},
    {"sc:a@example.net", nullptr, "sc:a@example.net"},
    {"mailto:x@y.test?subject=a b", nullptr, "mailto:x@y.test?subject=a%20b"},
    {"data:space ?query", nullptr, "data:space%20?query"},
    {"data:space  #fragment", nullptr, "data:space %20#fragment"},
    {"data:a\x01" "b", nullptr, "data:a%01b"},
    {"javascript:alert(1) ", nullptr, "javascript:alert(1)"},
    {"http://x/?'", nullptr, "http://x/?%27"},
    {"sc://x/?'", nullptr, "sc://x/?'"},
    {"http://x/? \"<>", nullptr, "http://x/?%20%22%3C%3E"},
    {"http://x/?`{}", nullptr, "http://x/?`{}"},
    {"http://x/?a#b#c", nullptr, "http://x/?a#b#c"},
    {"http://x/#`", nullptr, "http://x/#%60"},
    {"http://x/# \"<>", nullptr, "http://x/#%20%22%3C%3E"},
    {"http://x/#{}'", nullptr, "http://x/#{}'"},
    {"http://x/?\xE2\x82\xAC", nullptr, "http://x/?%E2%82%AC"},
};
INSTANTIATE_TEST_SUITE_P(OpaqueQueryFragment, Href, testing::ValuesIn(opaque_query_fragment_cases),
                         named_href(opaque_query_fragment_cases));

// file: URLs: hosts, localhost, Windows drive letters.
const HrefCase file_cases[] = {
    {"file:c:\\foo\\bar.html", file_base, "file:///c:/foo/bar.html"},
    {"  File:c|////foo\\bar.html", file_base, "file:///c:////foo/bar.html"},
    {"C|/foo/bar", file_base, "file:///C:/foo/bar"},
    {"/C|\\foo\\bar", file_base, "file:///C:/foo/bar"},
    {"//C|/foo/bar", file_base, "file:///C:/foo/bar"},
    {"//server/file", file_base, "file://server/file"},
    {"\\\\server\\file", file_base, "file://server/file"},
    {"/\\server/file", file_base, "file://server/file"},
    {"file:///foo/bar.txt", file_base, "file:///foo/bar.txt"},
    {"//", file_base, "file:///"},
    {"///", file_base, "file:///"},
    {"///test", file_base, "file:///test"},
    {"file://test", file_base, "file://test/"},
    {"file://localhost", file_base, "file:///"},
    {"file://localhost/", file_base, "file:///"},
    {"file://LOCALHOST/test", file_base, "file:///test"},
    {"test", file_base, "file:///tmp/mock/test"},
    {"file:test", file_base, "file:///tmp/mock/test"},
    {"?x", file_base, "file:///tmp/mock/path?x"},
    {"file:?q=v", nullptr, "file:///?q=v"},
    {"file:#frag", nullptr, "file:///#frag"},
    {"file://example.net/C:/", nullptr, "file://example.net/C:/"},
    {"file://1.2.3.4/C:/", nullptr, "file://1.2.3.4/C:/"},
    {"file://[1::8]/C:/", nullptr, "file://[1::8]/C:/"},
    {"file://C:/", nullptr, "file:///C:/"},
    {"file://C|/x", nullptr, "file:///C:/x"},
    {"file://localhost/C:/", nullptr, "file:///C:/"},
    {"file:///C:/../..", nullptr, "file:///C:/"},
    {"file:///C|/../..", nullptr, "file:///C:/"},
    {"/", "file:///C:/a/b", "file:///C:/"},
    {"//d:", "file:///C:/a/b", "file:///d:"},
    {"//d:/..", "file:///C:/a/b", "file:///d:/"},
    {"..", "file:///C:/", "file:///C:/"},
    {"file://spider///", nullptr, "file://spider///"},
    {"file:\\\\//", nullptr, "file:////"},
    {"file://Ex%41mple.NET/x", nullptr, "file://example.net/x"},
    {"file://user@host/", nullptr, nullptr},
    {"file://host:80/", nullptr, nullptr},
};
INSTANTIATE_TEST_SUITE_P(File, Href, testing::ValuesIn(file_cases), named_href(file_cases));

// Non-special authorities: empty and opaque hosts.
const HrefCase non_special_cases[] = {
    {"sc://\xC3\xB1.test/", nullptr, "sc://%C3%B1.test/"},
    {"x", "sc://\xC3\xB1", "sc://%C3%B1/x"},
    {"sc://%/", nullptr, "sc://%/"},
    {"sc://ExAmPlE/", nullptr, "sc://ExAmPlE/"},
    {"sc:///x", nullptr, "sc:///x"},
    {"sc://", nullptr, "sc://"},
    {"sc://?q", nullptr, "sc://?q"},
    {"sc://@/", nullptr, nullptr},
    {"sc://te@s:t@/", nullptr, nullptr},
    {"sc://:/", nullptr, nullptr},
    {"sc:// /", nullptr, nullptr},
    {std::string_view("sc://a\0b/", 9), nullptr, nullptr},
    {"sc://[/", nullptr, nullptr},
    {"sc://\\/", nullptr, nullptr},
    {"sc://]/", nullptr, nullptr},
    {"sc://a<b/", nullptr, nullptr},
    {"sc://a^b/", nullptr, nullptr},
    {"sc://a|b/", nullptr, nullptr},
    {"sc://[::1]/", nullptr, "sc://[::1]/"},
    {"sc://[::1]x/", nullptr, nullptr},
};
INSTANTIATE_TEST_SUITE_P(NonSpecial, Href, testing::ValuesIn(non_special_cases), named_href(non_special_cases));

// Every getter for a few URLs.
struct Getters {
  const char* input;
  const char* base;
  const char* href;
  const char* origin;
  const char* protocol;
  const char* username;
  const char* password;
  const char* host;
  const char* hostname;
  const char* port;
  const char* pathname;
  const char* search;
  const char* hash;
};

std::ostream& operator<<(std::ostream& os, const Getters& g) {
  return os << "input=\"" << g.input << "\" base=\"" << (g.base ? g.base : "(none)") << "\"";
}

class AllGetters : public testing::TestWithParam<Getters> {};

TEST_P(AllGetters, MatchTheStandardsApi) {
  const Getters& g = GetParam();
  const auto url = parse_with(g.input, g.base);
  ASSERT_TRUE(url.has_value()) << g.input;
  EXPECT_EQ(url->href(), g.href);
  EXPECT_EQ(url->origin(), g.origin);
  EXPECT_EQ(url->protocol(), g.protocol);
  EXPECT_EQ(url->username(), g.username);
  EXPECT_EQ(url->password(), g.password);
  EXPECT_EQ(url->host(), g.host);
  EXPECT_EQ(url->hostname(), g.hostname);
  EXPECT_EQ(url->port(), g.port);
  EXPECT_EQ(url->pathname(), g.pathname);
  EXPECT_EQ(url->search(), g.search);
  EXPECT_EQ(url->hash(), g.hash);
}

const Getters getter_cases[] = {
    {"https://user:pa%20ss@APP.zivek.ir:8443/p/a/t/h?query=1#frag", nullptr,
     "https://user:pa%20ss@app.zivek.ir:8443/p/a/t/h?query=1#frag", "https://app.zivek.ir:8443", "https:", "user",
     "pa%20ss", "app.zivek.ir:8443", "app.zivek.ir", "8443", "/p/a/t/h", "?query=1", "#frag"},
    {"https://app.zivek.ir/app/referral?standalone=1&sv=1.1.0.12", nullptr,
     "https://app.zivek.ir/app/referral?standalone=1&sv=1.1.0.12", "https://app.zivek.ir", "https:", "", "",
     "app.zivek.ir", "app.zivek.ir", "", "/app/referral", "?standalone=1&sv=1.1.0.12", ""},
    {"HTTPS://App.Zivek.IR:443", nullptr, "https://app.zivek.ir/", "https://app.zivek.ir", "https:", "", "",
     "app.zivek.ir", "app.zivek.ir", "", "/", "", ""},
    {"http://[::1]:8080/x?#", nullptr, "http://[::1]:8080/x?#", "http://[::1]:8080", "http:", "", "", "[::1]:8080",
     "[::1]", "8080", "/x", "", ""},
    {"ws://x:80/", nullptr, "ws://x/", "ws://x", "ws:", "", "", "x", "x", "", "/", "", ""},
    {"ftp://u@x:2121/f", nullptr, "ftp://u@x:2121/f", "ftp://x:2121", "ftp:", "u", "", "x:2121", "x", "2121", "/f",
     "", ""},
    {"blob:https://app.zivek.ir/8f3c", nullptr, "blob:https://app.zivek.ir/8f3c", "https://app.zivek.ir", "blob:", "",
     "", "", "", "", "https://app.zivek.ir/8f3c", "", ""},
    {"blob:ftp://x/y", nullptr, "blob:ftp://x/y", "null", "blob:", "", "", "", "", "", "ftp://x/y", "", ""},
    {"data:text/plain,hi#x", nullptr, "data:text/plain,hi#x", "null", "data:", "", "", "", "", "", "text/plain,hi", "",
     "#x"},
    {"file:///home/u/a.txt", nullptr, "file:///home/u/a.txt", "null", "file:", "", "", "", "", "", "/home/u/a.txt",
     "", ""},
    {"sc://u:p@H:1/x?y#z", nullptr, "sc://u:p@H:1/x?y#z", "null", "sc:", "u", "p", "H:1", "H", "1", "/x", "?y", "#z"},
    {"nonspecial:/.//p", nullptr, "nonspecial:/.//p", "null", "nonspecial:", "", "", "", "", "", "//p", "", ""},
    {"../index.html?x", "https://app.zivek.ir/app/referral", "https://app.zivek.ir/index.html?x",
     "https://app.zivek.ir", "https:", "", "", "app.zivek.ir", "app.zivek.ir", "", "/index.html", "?x", ""},
};
INSTANTIATE_TEST_SUITE_P(Getters, AllGetters, testing::ValuesIn(getter_cases),
                         zurl_test::named_by<Getters>(getter_cases,
                                                      [](const Getters& g) { return zurl_test::case_name(g.input); }));

TEST(UrlValue, QueryAndFragmentDistinguishEmptyFromAbsent) {
  const auto with = zurl::Url::parse("http://x/?#");
  const auto without = zurl::Url::parse("http://x/");
  ASSERT_TRUE(with && without);
  EXPECT_EQ(with->query(), std::optional<std::string_view>(""));
  EXPECT_EQ(with->fragment(), std::optional<std::string_view>(""));
  EXPECT_EQ(without->query(), std::nullopt);
  EXPECT_EQ(without->fragment(), std::nullopt);
  EXPECT_EQ(with->search(), "");
  EXPECT_EQ(with->hash(), "");
}

TEST(UrlValue, KindsAndPortNumber) {
  const auto a = zurl::Url::parse("https://x:8443/");
  const auto b = zurl::Url::parse("mailto:x@y");
  const auto c = zurl::Url::parse("sc:///p");
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(a->is_special());
  EXPECT_EQ(a->port_number(), std::optional<std::uint16_t>(8443));
  EXPECT_FALSE(b->is_special());
  EXPECT_TRUE(b->has_opaque_path());
  EXPECT_FALSE(b->has_host());
  EXPECT_EQ(b->host_kind(), zurl::Url::HostKind::None);
  EXPECT_TRUE(c->has_host());  // the empty host is a host
  EXPECT_EQ(c->host_kind(), zurl::Url::HostKind::Empty);
  EXPECT_EQ(c->port_number(), std::nullopt);
}

TEST(UrlValue, ParsingOnManyThreadsGivesTheSameResults) {
  // The parser keeps per-thread scratch buffers; results must not leak between threads or parses.
  const char* inputs[] = {"https://ａｐｐ.zivek.ir/a/../b?q#f", "sc://h/x", "file:///C:/..", "http://0x7f.1/"};
  std::vector<std::string> expected;
  for (const char* in : inputs) expected.push_back(zurl::Url::parse(in)->href());
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i)
        for (std::size_t k = 0; k < std::size(inputs); ++k)
          if (zurl::Url::parse(inputs[k])->href() != expected[k]) ++mismatches;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
