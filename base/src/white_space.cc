/*
 * Trims Unicode white space from both ends of UTF-8 text, one sequence at a time, and returns a
 * view into the caller's bytes.
 */
#include "zbase/white_space.h"

#include "zbase/utf8.h"

namespace zbase {

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view trim_unicode_ws(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    const std::size_t len = utf8_decode_at(text, begin, cp);
    if (len == 0 || !is_unicode_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  // Text that is all white space leaves begin at the end already, so the result is empty.
  while (end > begin) {
    // Step back to the start of the last sequence.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    const std::size_t len = utf8_decode_at(text, start, cp);
    // The sequence must finish exactly at end: a stray continuation byte after a space stops the
    // trim.
    if (len == 0 || start + len != end || !is_unicode_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace zbase
