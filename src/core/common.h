// Forwarding only, for the callers not yet moved to the headers by role: the main window's setup (the
// literal quoting and the panel address) and the sign-in commands (the panel address, and the UTF-8
// check and trim under the names they use). New code includes core/panel_address.h, core/js_literal.h
// and the base headers directly.
#pragma once
#include "core/js_literal.h"
#include "core/panel_address.h"
#include "zbase/utf8.h"
#include "zbase/white_space.h"

namespace zivek {

using zbase::is_utf8;
using zbase::trim_unicode_ws;

}  // namespace zivek
