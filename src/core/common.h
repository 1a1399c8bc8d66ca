// Small pure helpers shared by the program's commands.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "zbase/os_error.h"

namespace zivek {

// The built-in address of the referral panel on the platform's app host.
const std::string& panel_address();

// A script string literal whose value is exactly text (double quotes, escapes for quotes, backslashes
// and control characters), for page globals written into initialization scripts.
std::string quoted_literal(std::string_view text);

// A system error as pages see it (the speech rules and the sign-in commands use it by this name).
using zbase::os_error_text;

// Text with bytes that are not valid UTF-8 replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Whether text is valid UTF-8.
bool is_utf8(std::string_view bytes);

// Decodes the UTF-8 sequence at text[i] into cp; its length in bytes, or 0 when there is no valid
// sequence there (overlong forms, surrogates and code points above U+10FFFF are not valid).
std::size_t utf8_decode_at(std::string_view text, std::size_t i, char32_t& cp);

}  // namespace zivek

namespace zivek {

// Whether cp has the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// Text without Unicode white space at both ends (text must be UTF-8).
std::string_view trim_unicode_ws(std::string_view text);

}  // namespace zivek
