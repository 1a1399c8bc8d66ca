// URL patterns as the capability table uses them: literal text and "*" per component.
#include <gtest/gtest.h>

#include <string>

#include "zurl/url.h"
#include "zurl/url_pattern.h"
#include "case_names.h"

namespace {

using C = zurl::UrlPattern::Component;

struct MatchCase {
  const char* pattern;
  const char* url;
  bool matches;
};

std::ostream& operator<<(std::ostream& os, const MatchCase& c) {
  return os << "pattern=\"" << c.pattern << "\" url=\"" << c.url << "\"";
}

class PatternMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(PatternMatch, TestsAsExpected) {
  const MatchCase& c = GetParam();
  const auto pattern = zurl::UrlPattern::compile(c.pattern);
  ASSERT_TRUE(pattern.has_value());
  const auto url = zurl::Url::parse(c.url);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(pattern->test(*url), c.matches);
}

constexpr const char* app_host = "https://app.zivek.ir";
constexpr const char* web_host = "https://web.zivek.ir";
constexpr const char* any_host = "https://*.zivek.ir";

const MatchCase grant_cases[] = {
    // The app host: HTTPS on its default port, any user information, path, query and fragment.
    {app_host, "https://app.zivek.ir/app/referral?standalone=1&sv=1.1.0.12", true},
    {app_host, "https://app.zivek.ir/handoff?ticket=t&next=%2Fapp#x", true},
    {app_host, "https://app.zivek.ir", true},
    {app_host, "https://APP.Zivek.IR/", true},
    {app_host, "https://app.zivek.ir:443/x", true},
    {app_host, "https://user:pw@app.zivek.ir/", true},
    {app_host, "https://ａｐｐ.zivek.ir/", true},
    {app_host, "http://app.zivek.ir/", false},
    {app_host, "wss://app.zivek.ir/", false},
    {app_host, "https://app.zivek.ir:8443/", false},
    {app_host, "https://app.zivek.ir:80/", false},
    {app_host, "https://app.zivek.ir./", false},
    {app_host, "https://web.zivek.ir/", false},
    {app_host, "https://app.zivek.ir.evil.test/", false},
    {app_host, "https://app.zivek.ir@evil.test/", false},
    {app_host, "https://evil.test/?https://app.zivek.ir", false},
    {app_host, "https://evil.test/#app.zivek.ir", false},
    {app_host, "https://xapp.zivek.ir/", false},
    {app_host, "https://sub.app.zivek.ir/", false},
    {web_host, "https://web.zivek.ir/x", true},
    {web_host, "https://app.zivek.ir/x", false},
    // Any subdomain of the domain, at any depth; the domain itself and look-alikes are refused.
    {any_host, "https://app.zivek.ir/app/referral", true},
    {any_host, "https://sub.zivek.ir/", true},
    {any_host, "https://a.b.zivek.ir/", true},
    {any_host, "https://A.B.ZIVEK.IR/", true},
    {any_host, "https://u:p@a.zivek.ir/p?q#h", true},
    {any_host, "https://zivek.ir/", false},
    {any_host, "https://evilzivek.ir/", false},
    {any_host, "https://a.evilzivek.ir/", false},
    {any_host, "https://zivek.ir.evil.test/", false},
    {any_host, "https://app.zivek.ir.evil.test/", false},
    {any_host, "https://a.zivek.ir@evil.test/", false},
    {any_host, "https://evil.test/.zivek.ir", false},
    {any_host, "https://a.zivek.ir:8443/", false},
    {any_host, "http://a.zivek.ir/", false},
    {any_host, "https://a.zivek.ir./", false},
    {any_host, "https://a.zivek.irx/", false},
    // Paths, queries, ports, protocols given in the pattern.
    {"https://app.zivek.ir/app/*", "https://app.zivek.ir/app/referral", true},
    {"https://app.zivek.ir/app/*", "https://app.zivek.ir/app/", true},
    {"https://app.zivek.ir/app/*", "https://app.zivek.ir/app", false},
    {"https://app.zivek.ir/app/*", "https://app.zivek.ir/other/app/x", false},
    {"https://app.zivek.ir/a/*/c", "https://app.zivek.ir/a/b/b/c", true},
    {"https://app.zivek.ir/a/*/c", "https://app.zivek.ir/a/c", false},
    {"https://app.zivek.ir/a*b*c", "https://app.zivek.ir/abc", true},
    {"https://app.zivek.ir/a*b*c", "https://app.zivek.ir/axbxbxc", true},
    {"https://app.zivek.ir/a*b*c", "https://app.zivek.ir/acb", false},
    {"https://app.zivek.ir/a\\*b", "https://app.zivek.ir/a*b", true},
    {"https://app.zivek.ir/a\\*b", "https://app.zivek.ir/axb", false},
    {"https://app.zivek.ir/caf\xC3\xA9", "https://app.zivek.ir/caf%C3%A9", true},
    {"https://app.zivek.ir/x?a=1", "https://app.zivek.ir/x?a=1", true},
    {"https://app.zivek.ir/x?a=1", "https://app.zivek.ir/x?a=2", false},
    {"https://app.zivek.ir/x?a=1", "https://app.zivek.ir/x?a=1#h", true},
    {"https://app.zivek.ir/x#h", "https://app.zivek.ir/x?q#h", true},
    {"https://app.zivek.ir/x#h", "https://app.zivek.ir/x#g", false},
    {"https://app.zivek.ir:8443", "https://app.zivek.ir:8443/", true},
    {"https://app.zivek.ir:8443", "https://app.zivek.ir/", false},
    {"https://app.zivek.ir:443", "https://app.zivek.ir/", true},
    {"https://app.zivek.ir:*", "https://app.zivek.ir:8443/", true},
    {"https://app.zivek.ir:*", "https://app.zivek.ir/", true},
    {"*://app.zivek.ir", "http://app.zivek.ir/", true},
    {"*://app.zivek.ir", "https://app.zivek.ir/", true},
    {"http*://app.zivek.ir", "http://app.zivek.ir/", true},
    {"HTTPS://APP.ZIVEK.IR", "https://app.zivek.ir/", true},
    {"https://user:*@app.zivek.ir", "https://user:x@app.zivek.ir/", true},
    {"https://user:*@app.zivek.ir", "https://other:x@app.zivek.ir/", false},
    {"https://user:*@app.zivek.ir", "https://app.zivek.ir/", false},
    {"https://127.1", "https://127.0.0.1/", true},
    {"https://[::1]", "https://[0::1]/", true},
    {"https://*", "https://anything.test/", true},
    {"https://*", "http://anything.test/", false},
    {"mailto:*", "mailto:x@y.test", true},
    {"sc://Host/*", "sc://Host/x", true},
    {"sc://Host/*", "sc://host/x", false},
};
INSTANTIATE_TEST_SUITE_P(Grants, PatternMatch, testing::ValuesIn(grant_cases),
                         zurl_test::named_by<MatchCase>(grant_cases, [](const MatchCase& c) {
                           return zurl_test::case_name(c.pattern) + "_for_" + zurl_test::case_name(c.url);
                         }));

struct GetterCase {
  const char* pattern;
  const char* protocol;
  const char* username;
  const char* password;
  const char* hostname;
  const char* port;
  const char* pathname;
  const char* search;
  const char* hash;
};

std::ostream& operator<<(std::ostream& os, const GetterCase& c) { return os << "pattern=\"" << c.pattern << "\""; }

class PatternGetters : public testing::TestWithParam<GetterCase> {};

TEST_P(PatternGetters, WriteComponentsAsTheStandardDoes) {
  const GetterCase& g = GetParam();
  const auto p = zurl::UrlPattern::compile(g.pattern);
  ASSERT_TRUE(p.has_value()) << g.pattern;
  EXPECT_EQ(p->pattern(C::Protocol), g.protocol);
  EXPECT_EQ(p->pattern(C::Username), g.username);
  EXPECT_EQ(p->pattern(C::Password), g.password);
  EXPECT_EQ(p->pattern(C::Hostname), g.hostname);
  EXPECT_EQ(p->pattern(C::Port), g.port);
  EXPECT_EQ(p->pattern(C::Pathname), g.pathname);
  EXPECT_EQ(p->pattern(C::Search), g.search);
  EXPECT_EQ(p->pattern(C::Hash), g.hash);
}

const GetterCase getter_cases[] = {
    {"https://app.zivek.ir", "https", "*", "*", "app.zivek.ir", "", "*", "*", "*"},
    {"https://*.zivek.ir", "https", "*", "*", "*.zivek.ir", "", "*", "*", "*"},
    {"https://app.zivek.ir/", "https", "*", "*", "app.zivek.ir", "", "*", "*", "*"},
    {"https://app.zivek.ir/app/*/x?x=1#f", "https", "*", "*", "app.zivek.ir", "", "/app/*/x", "x=1", "f"},
    {"https://app.zivek.ir?", "https", "*", "*", "app.zivek.ir", "", "*", "*", "*"},
    {"https://app.zivek.ir#", "https", "*", "*", "app.zivek.ir", "", "*", "*", "*"},
    {"HTTPS://*.ZIVEK.IR:443", "https", "*", "*", "*.zivek.ir", "", "*", "*", "*"},
    {"https://u:1@app.zivek.ir:8443/x", "https", "u", "1", "app.zivek.ir", "8443", "/x", "*", "*"},
    {"https://app.zivek.ir/a\\*b\\+c\\?", "https", "*", "*", "app.zivek.ir", "", "/a\\*b\\+c%3F", "*", "*"},
    {"https://[::1]", "https", "*", "*", "[\\:\\:1]", "", "*", "*", "*"},
    {"https://ａｐｐ.zivek.ir", "https", "*", "*", "app.zivek.ir", "", "*", "*", "*"},
    {"mailto:*", "mailto", "*", "*", "", "", "*", "*", "*"},
};
INSTANTIATE_TEST_SUITE_P(Getters, PatternGetters, testing::ValuesIn(getter_cases),
                         zurl_test::named_by<GetterCase>(
                             getter_cases, [](const GetterCase& g) { return zurl_test::case_name(g.pattern); }));

class PatternCompileFails : public testing::TestWithParam<const char*> {};

TEST_P(PatternCompileFails, Refused) { EXPECT_FALSE(zurl::UrlPattern::compile(GetParam()).has_value()); }

// What the matcher does not support, and texts that are no pattern at all.
const char* const unsupported_cases[] = {
    "https://:sub.zivek.ir",        // named group
    "https://app.zivek.ir/:page",   // named group
    "https://u:pw@app.zivek.ir",    // ":pw" is a named group, not a password
    "https://(.*).zivek.ir",        // regular-expression group
    "https://{app,web}.zivek.ir",   // group
    "https://app.zivek.ir/*?",      // modifier after a wildcard
    "https://app.zivek.ir/x+",      // modifier
    "https://**.zivek.ir",          // modifier after a wildcard
    "https://app.zivek.ir/x\\",     // escape with nothing after it
    "/app/referral",                // relative: needs a base URL
    "app.zivek.ir",                 // no protocol
    "",                             //
    "htt p://app.zivek.ir",         // not a scheme
    "1https://app.zivek.ir",        // not a scheme
    "https://app.zivek.ir:99999",   // port out of range
    "https://app.zivek.ir:8x",      // port not a number
    "https://app.zivek.ir:*1x",     // port not a number
    "https://a b.zivek.ir",         // forbidden host code point
    "https://a%2F.zivek.ir",        // forbidden once decoded
    "https://*.zi%00vek.ir",        // forbidden in a literal piece
    "https://[::1",                 // bad IPv6
    "https://1.2.3.4.5",            // bad IPv4
};
INSTANTIATE_TEST_SUITE_P(Unsupported, PatternCompileFails, testing::ValuesIn(unsupported_cases),
                         zurl_test::named_by<const char*>(
                             unsupported_cases, [](const char* const& p) { return zurl_test::case_name(p); }));

}  // namespace
