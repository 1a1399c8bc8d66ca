#include "zbase/base64.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace zbase {

namespace {

// Byte classes of the alphabet besides the values 0 to 63.
constexpr std::int8_t invalid = -1;
constexpr std::int8_t blank = -2;
constexpr std::int8_t end_mark = -3;

constexpr std::array<std::int8_t, 256> make_base64_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = invalid;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<std::int8_t>(i);
    t['a' + i] = static_cast<std::int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::int8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  t['\t'] = t['\n'] = t['\r'] = t[' '] = blank;
  t['='] = end_mark;
  return t;
}
constexpr auto base64_table = make_base64_table();

// The group decoder's tables: a byte's value already shifted to its place in a group of four
// (18, 12, 6 or 0 bits up), or `unusual` for every byte that is not one of the 64 values. OR-ing the
// four entries of a group gives its 24 bits, with `unusual` set when the group needs the exact path.
constexpr std::uint32_t unusual = 1u << 24;

constexpr std::array<std::uint32_t, 256> make_group_table(int shift) {
  std::array<std::uint32_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const std::int8_t v = base64_table[static_cast<std::size_t>(c)];
    t[static_cast<std::size_t>(c)] = v >= 0 ? static_cast<std::uint32_t>(v) << shift : unusual;
  }
  return t;
}
constexpr auto group_0 = make_group_table(18);
constexpr auto group_1 = make_group_table(12);
constexpr auto group_2 = make_group_table(6);
constexpr auto group_3 = make_group_table(0);

inline std::uint32_t group_bits(const unsigned char* p) {
  return group_0[p[0]] | group_1[p[1]] | group_2[p[2]] | group_3[p[3]];
}

// Stores a group's three bytes with one four-byte store; the fourth byte is overwritten by the next
// group or cut off at the end. The output's three spare bytes always leave room for it: a whole group
// of input is left, so at least one more group's worth of output space is too.
inline char* put_group(char* w, std::uint32_t g) {
  std::uint32_t first_byte_first = g << 8;
  if constexpr (std::endian::native == std::endian::little) first_byte_first = __builtin_bswap32(first_byte_first);
  std::memcpy(w, &first_byte_first, 4);
  return w + 3;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZBASE_AVX2_DECODER 1

// Runs of 32 values at a time with AVX2, where the processor has it: the bytes are classified by their
// two halves (a valid value sets no bit common to both table entries), shifted to their values by the
// high half, and packed four values to three bytes. A block with anything but values in it is left to
// the group decoder. Answers how far it got in data and in out.
__attribute__((target("avx2"))) void decode_blocks_avx2(const unsigned char*& p, const unsigned char* end, char*& w) {
  const __m256i by_low = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                          0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                          0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i by_high = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // What to add to a byte to get its value, by its high half ("/" moved to index 1 of its own).
  const __m256i shift = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                         -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i pairs = _mm256_set1_epi32(0x01400140);  // a << 6 | b
  const __m256i quads = _mm256_set1_epi32(0x00011000);  // ab << 12 | cd
  const __m256i bytes_in_order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                                  5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes_together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  while (end - p >= 32) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
    const __m256i low = _mm256_and_si256(in, nibble);
    const __m256i bad = _mm256_and_si256(_mm256_shuffle_epi8(by_low, low), _mm256_shuffle_epi8(by_high, high));
    if (!_mm256_testz_si256(bad, bad)) return;
    const __m256i index = _mm256_add_epi8(_mm256_cmpeq_epi8(in, slash), high);
    const __m256i values = _mm256_add_epi8(in, _mm256_shuffle_epi8(shift, index));
    const __m256i packed = _mm256_madd_epi16(_mm256_maddubs_epi16(values, pairs), quads);
    const __m256i out = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(packed, bytes_in_order), lanes_together);
    // Exactly 24 bytes: 16 and then 8.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm256_castsi256_si128(out));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(w + 16), _mm256_extracti128_si256(out, 1));
    p += 32;
    w += 24;
  }
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// One byte of the chunk by the exact rules, with the bit buffer (acc, bits). The outcome says whether
// decoding goes on, ends at an "=", or fails.
enum class Step { More, End, Bad };

inline Step exact_step(unsigned char ch, std::uint32_t& acc, int& bits, char*& w) {
  const std::int8_t v = base64_table[ch];
  if (v >= 0) {
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *w++ = static_cast<char>((acc >> bits) & 0xFF);
      acc &= (1u << bits) - 1;  // only the pending bits (fewer than 8 between values) are kept
    }
    return Step::More;
  }
  if (v == blank) return Step::More;
  if (v == end_mark) return Step::End;
  return Step::Bad;
}

}  // namespace

namespace {

// Whole groups of four values, the usual content of a chunk, go through the group tables (Fast);
// whenever a group holds anything else (a blank, the "=", a bad byte, or the bit buffer is between
// groups), the exact rules take over byte by byte until the bit buffer is empty again. Both give the
// same bytes: four values are exactly three bytes with nothing pending. Without Fast, every byte goes
// by the exact rules.
template <bool Fast>
bool decode(std::string_view data, std::string& out) {
  out.resize((data.size() / 4) * 3 + 3);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const auto* const end = p + data.size();
  char* w = out.data();
  std::uint32_t acc = 0;
  int bits = 0;
  for (;;) {
    if (Fast && bits == 0) {
#ifdef ZBASE_AVX2_DECODER
      if (end - p >= 32 && has_avx2()) decode_blocks_avx2(p, end, w);
#endif
      while (end - p >= 8) {
        const std::uint32_t a = group_bits(p);
        const std::uint32_t b = group_bits(p + 4);
        if ((a | b) & unusual) break;
        w = put_group(put_group(w, a), b);
        p += 8;
      }
      while (end - p >= 4) {
        const std::uint32_t a = group_bits(p);
        if (a & unusual) break;
        w = put_group(w, a);
        p += 4;
      }
    }
    if (p == end) break;
    const Step step = exact_step(*p++, acc, bits, w);
    if (step == Step::End) break;
    if (step == Step::Bad) {
      out.clear();
      return false;
    }
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return true;
}

}  // namespace

bool decode_base64_exact_into(std::string_view data, std::string& out) { return decode<false>(data, out); }

bool decode_base64_into(std::string_view data, std::string& out) { return decode<true>(data, out); }

std::optional<std::string> decode_base64(std::string_view data) {
  std::string out;
  if (!decode_base64_into(data, out)) return std::nullopt;
  return out;
}

}  // namespace zbase
