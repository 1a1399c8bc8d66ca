// The Unicode White_Space property and trimming by it. Pure functions; any thread.
#pragma once
#include <string_view>

namespace zbase {

// Whether cp has the Unicode White_Space property (U+200B, the zero-width space, has not).
bool is_unicode_white_space(char32_t cp);

// The part of text (UTF-8) without White_Space code points at either end; a view into text. An invalid
// sequence ends the trimming at that end.
std::string_view trim_unicode_ws(std::string_view text);

}  // namespace zbase
