/*
 * Turns the raw host text of a URL into one canonical spelling and reports its kind. Bracketed
 * text goes through the IPv6 parser and back out through its serializer, opaque hosts are checked
 * and percent-encoded, and other hosts are percent-decoded and mapped to ASCII. The IPv4 test
 * comes after that mapping, so digits in unusual spellings are already plain when it looks at the
 * last label. Failure travels up as nullopt or false and ends as HostKind::None. The only lasting
 * state is one shared ICU handle and a decode buffer per thread.
 */
#include "host.h"

#include <unicode/uidna.h>

#include <climits>

#include "zbase/percent_encode.h"

namespace zurl::detail {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// Requires a character that passed is_ascii_hex; others give meaningless numbers. 'F' is lowered
// to 'f' and gives 15.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

// The UTS #46 processor with the URL Standard's options. ICU documents the object as immutable and
// safe to share between threads once opened; it lives until the process ends.
const UIDNA* uts46() {
  // Opened once, on first use. A failed open is remembered as null, so each later domain that
  // needs ICU fails too.
  static const UIDNA* idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &err);
    return U_FAILURE(err) ? nullptr : p;
  }();
  return idna;
}

// ICU always runs the hyphen and DNS length checks; the URL Standard turns CheckHyphens and
// VerifyDnsLength off, so those findings do not make the host fail.
constexpr std::uint32_t ignored_idna_errors = UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_EMPTY_LABEL |
                                             UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// ASCII with no label starting with "xn--" (any case): UTS #46 reduces to ASCII lower-casing.
bool ascii_fast_path_applies(std::string_view domain) {
  bool label_start = true;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const char c = domain[i];
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    // The size test keeps domain[i + 3] in range. Punycode labels are left to ICU, which has to
    // decode and validate them.
    if (label_start && domain.size() - i >= 4 && ascii_lower(c) == 'x' && ascii_lower(domain[i + 1]) == 'n' &&
        domain[i + 2] == '-' && domain[i + 3] == '-')
      return false;
    label_start = (c == '.');
  }
  return true;
}

// The IPv4 number parser: decimal, "0x" hex or leading-zero octal; "0x" alone is zero. Values beyond
// 2^32 are clamped (they make the address fail either way).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  // A lone "0" has size 1, so it skips both prefixes and is read as decimal zero.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  // The clamp stops long digit strings from wrapping: 2^40 * 16 + 15 fits easily in 64 bits, and
  // 2^40 is still above the largest limit parse_ipv4 applies, 2^32.
  constexpr std::uint64_t clamp_at = std::uint64_t{1} << 40;
  for (char c : s) {
    unsigned digit;
    if (radix == 16) {
      if (!is_ascii_hex(c)) return std::nullopt;
      digit = static_cast<unsigned>(hex_value(c));
    } else {
      // A leading zero commits the text to octal, so "08" fails instead of falling back to
      // decimal.
      if (!is_ascii_digit(c) || (radix == 8 && c > '7')) return std::nullopt;
      digit = static_cast<unsigned>(c - '0');
    }
    value = value * radix + digit;
    if (value > clamp_at) value = clamp_at;
  }
  return value;
}

}  // namespace

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// '%' is refused because the input was already decoded once: "%2541" becomes "%41", which must not
// pass as a name.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool domain_to_ascii(std::string_view domain, std::string& out) {
  out.clear();
  if (ascii_fast_path_applies(domain)) {
    out.resize(domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) out[i] = ascii_lower(domain[i]);
  } else {
    const UIDNA* idna = uts46();
    // The size cap keeps both the input length and the doubled buffer below within ICU's 32-bit
    // lengths.
    if (!idna || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return false;
    out.resize(domain.size() * 2 + 16);
    // On overflow ICU returns the length it needs, so one retry is enough; a second overflow
    // counts as failure.
    for (int attempt = 0; attempt < 2; ++attempt) {
      // Reset on every attempt, since ICU functions return at once when handed an error code that
      // already signals failure.
      UErrorCode err = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                 out.data(), static_cast<int32_t>(out.size()), &info, &err);
      if (err == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        out.resize(static_cast<std::size_t>(len));
        continue;
      }
      // Invalid names are reported in info.errors while err still signals success, so both have to
      // be checked.
      if (U_FAILURE(err) || (info.errors & ~ignored_idna_errors) != 0) return false;
      out.resize(static_cast<std::size_t>(len));
      break;
    }
  }
  // Catches empty input and also names whose characters all vanish in the mapping, such as a lone
  // soft hyphen.
  if (out.empty()) return false;
  // Checked on the output because mapping can create forbidden characters: a full-width slash
  // turns into '/'. The fast path relies on this check as well.
  for (char c : out)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80)
      return false;
  return true;
}

bool ends_in_a_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  // Adds the hex forms, such as "0x1f". An empty last label gives false.
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  // A single trailing dot is allowed ("127.0.0.1." is 127.0.0.1).
  if (input.size() > 1 && input.back() == '.') input.remove_suffix(1);
  std::uint64_t numbers[4];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    const std::string_view part =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Tested before the store, so count never indexes past numbers[3].
    if (count == 4) return std::nullopt;  // more than four parts
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part fills all bytes the others leave: below 2^32 when alone, 2^24 after one part,
  // 2^8 after three.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  // For "127.1" the last part gives 1 and the first adds 127 << 24, making 2130706433, which is
  // 127.0.0.1.
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// Takes the text without brackets. piece_index is the next slot to write, and compress is the slot
// just after the one counted for "::", or -1 while none was seen.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  // Reading past the end gives -1, so lookahead needs no bounds check; the unsigned cast keeps
  // byte 0xFF distinct from it.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    // Input left over after eight pieces fails here, before address[8] could be written.
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex were the first decimal octet, so step back and read them
      // again.
      p -= static_cast<std::size_t>(length);
      // The dotted form fills two pieces, so slot 6 is the last where it can start.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;  // a leading zero
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two octets share a piece: 192 then 168 gives 192 * 256 + 168 = 0xC0A8.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single trailing colon, as in "1:", fails. In "1::" the second colon is still unread and
      // the next round handles it.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Moves the pieces after "::" to the end. "1::2" is stored as 1, 0, 2 with compress 2 and
    // piece_index 3, so one swap exchanges slots 2 and 7 and leaves zeros between.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out.push_back('.');
  }
}

void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the earlier of two equal runs, and best starting at 1 leaves a
    // lone zero piece written as "0".
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char hex_digits[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // After the first piece one colon is already written, so one more completes "::". The loop's
      // own increment covers the last zero of the run.
      out += (i == 0) ? "::" : ":";
      i += best - 1;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 0xF;
      // Leading zeros are dropped, so 0x00A0 becomes "a0"; the shift == 0 case still gives a zero
      // piece its one digit.
      if (d || started || shift == 0) {
        out.push_back(hex_digits[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
}

// The bracket test comes first, so IPv6 works for opaque and special schemes alike. On None, out
// may still hold partial text.
Url::HostKind parse_host(std::string_view input, bool opaque, std::string& out) {
  out.clear();
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return Url::HostKind::None;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return Url::HostKind::None;
    out.push_back('[');
    serialize_ipv6(*address, out);
    out.push_back(']');
    return Url::HostKind::IPv6;
  }
  if (opaque) {
    for (char c : input)
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return Url::HostKind::None;
    zbase::percent_encode_append(out, input, zbase::EncodeSet::C0Control);
    // Only the opaque branch can report Empty; an empty host of a special scheme fails in
    // domain_to_ascii.
    return out.empty() ? Url::HostKind::Empty : Url::HostKind::Opaque;
  }
  // Special schemes: the host is a domain (or an IPv4 address written in one of its forms) after
  // percent-decoding and UTS #46 mapping, so every spelling of a name yields the same text.
  thread_local std::string decoded;
  // Needed because decoding appends; clearing normally keeps the capacity for the thread's next
  // call.
  decoded.clear();
  zbase::percent_decode_append(decoded, input);
  if (!domain_to_ascii(decoded, out)) return Url::HostKind::None;
  if (ends_in_a_number(out)) {
    auto address = parse_ipv4(out);
    if (!address) return Url::HostKind::None;
    out.clear();
    serialize_ipv4(*address, out);
    return Url::HostKind::IPv4;
  }
  return Url::HostKind::Domain;
}

}  // namespace zurl::detail
