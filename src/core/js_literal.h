// Writing a text into a page script as a string literal.
#pragma once
#include <string>
#include <string_view>

namespace zivek {

// A script string literal whose value is exactly text (double quotes, escapes for quotes, backslashes
// and control characters), for page globals written into initialization scripts.
std::string quoted_literal(std::string_view text);

}  // namespace zivek
