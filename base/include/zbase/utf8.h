// UTF-8 as the Unicode Standard defines it: overlong forms, surrogates (U+D800 to U+DFFF) and code points
// above U+10FFFF are not valid. Pure functions over the caller's bytes; any thread.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace zbase {

// What stands at one position of a text: a valid sequence (cp set), or the maximal ill-formed subpart
// there (the longest start of a valid sequence, at least one byte), which a decoder replaces by one
// U+FFFD. length is never 0 for a position inside the text.
struct Utf8Sequence {
  char32_t cp = 0;
  std::size_t length = 0;
  bool valid = false;
};
Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t i);

// Decodes the sequence at text[i] into cp; its length in bytes, or 0 when there is no valid sequence
// there (cp is then unspecified). i must be inside text.
inline std::size_t utf8_decode_at(std::string_view text, std::size_t i, char32_t& cp) {
  const Utf8Sequence s = utf8_sequence_at(text, i);
  cp = s.cp;
  return s.valid ? s.length : 0;
}

// Whether all of bytes is valid UTF-8.
bool is_utf8(std::string_view bytes);

// Appends cp as UTF-8; a surrogate or a value above U+10FFFF is appended as U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// bytes with every byte that is not part of a valid sequence replaced by U+FFFD (one per byte).
std::string utf8_lossy(std::string_view bytes);

inline constexpr std::string_view utf8_replacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace zbase
