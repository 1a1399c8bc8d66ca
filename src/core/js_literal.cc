#include "core/js_literal.h"

#include <cstddef>
#include <cstdio>

#include "zbase/utf8.h"

namespace zivek {

namespace {

bool printable(char32_t cp) {
  // Control characters and the other code points a script literal should not carry raw.
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  if (cp == 0x2028 || cp == 0x2029) return false;  // line terminators inside script literals
  if (cp >= 0x200B && cp <= 0x200F) return false;  // zero-width and direction marks
  if (cp >= 0x202A && cp <= 0x202E) return false;  // bidirectional embeddings and overrides
  if (cp >= 0x2066 && cp <= 0x2069) return false;  // bidirectional isolates
  if (cp == 0xFEFF) return false;
  return true;
}

}  // namespace

std::string quoted_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t len = zbase::utf8_decode_at(text, i, cp);
    if (len == 0) {
      // Not UTF-8: the replacement character keeps the literal valid.
      out += "\\u{fffd}";
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0':
        // "\0" followed by a digit would read as a legacy octal escape (or fail in strict code).
        if (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
          out += "\\u{0}";
        } else {
          out += "\\0";
        }
        break;
      default:
        if (printable(cp)) {
          out.append(text.substr(i, len));
        } else {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace zivek
