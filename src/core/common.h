// Small pure helpers shared by the program's commands.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "zbase/os_error.h"
#include "zbase/utf8.h"
#include "zbase/white_space.h"

namespace zivek {

// The built-in address of the referral panel on the platform's app host.
const std::string& panel_address();

// A script string literal whose value is exactly text (double quotes, escapes for quotes, backslashes
// and control characters), for page globals written into initialization scripts.
std::string quoted_literal(std::string_view text);

// Used all over the program under these names (the speech rules and the sign-in commands among them);
// they live in the base library.
using zbase::is_unicode_white_space;
using zbase::is_utf8;
using zbase::os_error_text;
using zbase::trim_unicode_ws;
using zbase::utf8_decode_at;
using zbase::utf8_lossy;

}  // namespace zivek
