// The URL Standard's host parser and serializer (internal to zurl).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zurl/url.h"

namespace zurl::detail {

// Parses `input` (raw URL text between the authority's start and its end) and writes the serialized host
// to `out` (replacing its content). `opaque` selects the opaque-host parser used for non-special schemes.
// Returns the host's kind, or None on failure.
Url::HostKind parse_host(std::string_view input, bool opaque, std::string& out);

// Domain to ASCII with beStrict false: UTS #46 processing (non-transitional, CheckBidi, CheckJoiners;
// no STD3 rules, no hyphen checks, no DNS length checks), then the forbidden-domain-code-point check.
// `domain` is the percent-decoded host as UTF-8. Writes the result to `out`; false on failure.
bool domain_to_ascii(std::string_view domain, std::string& out);

std::optional<std::uint32_t> parse_ipv4(std::string_view input);
bool ends_in_a_number(std::string_view domain);
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);

void serialize_ipv4(std::uint32_t address, std::string& out);
void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out);  // without brackets

bool is_forbidden_host_code_point(unsigned char c);
bool is_forbidden_domain_code_point(unsigned char c);

}  // namespace zurl::detail
