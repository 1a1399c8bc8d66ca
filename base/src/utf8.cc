#include "zbase/utf8.h"

namespace zbase {

// The well-formed byte sequences of the Unicode Standard (its table 3-7): the lead byte fixes how many
// continuation bytes follow and the range of the first one, which is what rules out overlong forms,
// surrogates and values above U+10FFFF without decoding first.
Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t needed;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    needed = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    needed = 2, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    needed = 3, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  std::size_t j = i + 1;
  for (std::size_t seen = 0; seen < needed; ++seen, ++j) {
    if (j >= text.size()) return {0, j - i, false};
    const auto b = static_cast<unsigned char>(text[j]);
    if (b < lo || b > hi) return {0, j - i, false};
    lo = 0x80, hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, j - i, true};
}

bool is_utf8(std::string_view bytes) {
  // Stored records, stamps and paths are nearly all ASCII: pass over it before decoding sequences.
  std::size_t i = 0;
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  while (i < bytes.size()) {
    const Utf8Sequence s = utf8_sequence_at(bytes, i);
    if (!s.valid) return false;
    i += s.length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Sequence s = utf8_sequence_at(bytes, i);
    if (s.valid) {
      out.append(bytes.substr(i, s.length));
      i += s.length;
    } else {
      out += utf8_replacement;
      ++i;
    }
  }
  return out;
}

}  // namespace zbase
