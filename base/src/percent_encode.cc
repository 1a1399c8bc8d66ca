/*
 * Percent-encodes and decodes bytes. A table built at compile time holds one bit per encode set
 * for each byte value, so membership costs one lookup and one mask. Decoding ignores the sets. The
 * functions that return a string wrap the ones that append.
 */
#include "zbase/percent_encode.h"

#include <array>
#include <cstdint>

namespace zbase {
namespace {

// The enumerator's value is the bit position, so it must stay below 8 to fit the table's byte.
constexpr std::uint8_t bit(EncodeSet set) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(set)); }

constexpr bool one_of(std::string_view chars, unsigned c) {
  for (char ch : chars)
    if (static_cast<unsigned char>(ch) == c) return true;
  return false;
}

// One bit per set for each byte value.
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    // Bytes from 0x7F up count too, so every set encodes DEL and all non-ASCII bytes.
    const bool c0 = c < 0x20 || c > 0x7E;
    const bool fragment = c0 || one_of(" \"<>`", c);
    const bool query = c0 || one_of(" \"#<>", c);
    const bool special_query = query || c == '\'';
    // Built on query, not special_query: ' stays literal from here through component and is
    // encoded again only in unreserved.
    const bool path = query || one_of("?^`{}", c);
    const bool userinfo = path || one_of("/:;=@[\\]^|", c);
    // % first appears here, so the smaller sets leave escapes already in the input as they are.
    const bool component = userinfo || one_of("$%&+,", c);
    const bool unreserved = component || one_of("!'()*", c);
    std::uint8_t v = 0;
    if (c0) v |= bit(EncodeSet::C0Control);
    if (fragment) v |= bit(EncodeSet::Fragment);
    if (query) v |= bit(EncodeSet::Query);
    if (special_query) v |= bit(EncodeSet::SpecialQuery);
    if (path) v |= bit(EncodeSet::Path);
    if (userinfo) v |= bit(EncodeSet::Userinfo);
    if (component) v |= bit(EncodeSet::Component);
    if (unreserved) v |= bit(EncodeSet::Unreserved);
    t[c] = v;
  }
  return t;
}

constexpr std::array<std::uint8_t, 256> encode_set_table = make_table();
constexpr char upper_hex[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) { return (encode_set_table[byte] & bit(set)) != 0; }

void percent_encode_append(std::string& out, std::string_view input, EncodeSet set) {
  const std::uint8_t mask = bit(set);
  std::size_t run = 0;  // start of the pending run of bytes copied unchanged
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto b = static_cast<unsigned char>(input[i]);
    if (!(encode_set_table[b] & mask)) continue;
    // For "a b" with Query, i = 1 flushes "a", appends %20 and sets run to 2; the append after the
    // loop adds "b".
    out.append(input.data() + run, i - run);
    const char enc[3] = {'%', upper_hex[b >> 4], upper_hex[b & 0xF]};
    out.append(enc, 3);
    run = i + 1;
  }
  out.append(input.data() + run, input.size() - run);
}

void percent_encode_byte(std::string& out, unsigned char byte, EncodeSet set) {
  if (!(encode_set_table[byte] & bit(set))) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  const char enc[3] = {'%', upper_hex[byte >> 4], upper_hex[byte & 0xF]};
  out.append(enc, 3);
}

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  out.reserve(input.size());
  percent_encode_append(out, input, set);
  return out;
}

void percent_decode_append(std::string& out, std::string_view input) {
  for (std::size_t i = 0; i < input.size(); ++i) {
    // An escape needs two hex digits after the %; otherwise the % is copied as it stands, so "%4"
    // and "%zz" come out unchanged.
    if (input[i] == '%' && i + 2 < input.size()) {
      const int hi = hex_value(input[i + 1]), lo = hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>((hi << 4) | lo));
        // Skipping the digits keeps decoded output from being read again: "%2541" gives "%41", not
        // "A".
        i += 2;
        continue;
      }
    }
    out.push_back(input[i]);
  }
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  percent_decode_append(out, input);
  return out;
}

}  // namespace zbase
