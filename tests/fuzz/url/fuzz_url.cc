// fuzz-url: the URL parser must never crash or leak, and its serialization must be a fixed point:
// parsing href again gives the same href (with and without a base), and the host survives unchanged.
// URL patterns are compiled from the same bytes and tested against the parsed URL.
//
// Input: one flag byte, then text. With bit 0 of the flag set, the text up to the first line feed is a
// base URL and the rest the input; otherwise the whole text is the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zurl/url.h"
#include "zurl/url_pattern.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "%s\n  first:  %.*s\n  second: %.*s\n", what, static_cast<int>(a.size()), a.data(),
               static_cast<int>(b.size()), b.data());
  std::abort();
}

void check_fixed_point(const zurl::Url& url, const zurl::Url* base) {
  const auto again = zurl::Url::parse(url.href());
  if (!again) fail("href does not parse again", url.href(), "");
  if (again->href() != url.href()) fail("href is not a fixed point", url.href(), again->href());
  if (again->hostname() != url.hostname()) fail("hostname changed", url.hostname(), again->hostname());
  if (again->pathname() != url.pathname()) fail("pathname changed", url.pathname(), again->pathname());
  if (again->origin() != url.origin()) fail("origin changed", url.origin(), again->origin());
  if (base) {
    const auto with_base = zurl::Url::parse(url.href(), base);
    if (!with_base) fail("href does not parse again against the base", url.href(), base->href());
    if (with_base->href() != url.href()) fail("href is not a fixed point against the base", url.href(), with_base->href());
  }
  // Every getter is a range of href; reading them must stay inside it.
  (void)url.protocol();
  (void)url.host();
  (void)url.port();
  (void)url.search();
  (void)url.hash();
  (void)url.username();
  (void)url.password();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool with_base = (data[0] & 1) != 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string_view input = text;
  std::optional<zurl::Url> base;
  if (with_base) {
    const std::size_t nl = text.find('\n');
    const std::string_view base_text = nl == std::string_view::npos ? text : text.substr(0, nl);
    input = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    base = zurl::Url::parse(base_text);
    if (base) check_fixed_point(*base, nullptr);
  }

  const auto url = zurl::Url::parse(input, base ? &*base : nullptr);
  if (url) check_fixed_point(*url, base ? &*base : nullptr);

  if (const auto pattern = zurl::UrlPattern::compile(input)) {
    for (int c = 0; c < 8; ++c) (void)pattern->pattern(static_cast<zurl::UrlPattern::Component>(c));
    if (url) (void)pattern->test(*url);
    if (base) (void)pattern->test(*base);
  }
  return 0;
}
