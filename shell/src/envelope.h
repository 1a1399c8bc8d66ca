// The page API's answers as the page receives them. Internal to the shell.
//
// A page call arrives from our web-process extension as a user message "zshell.call" with
// (address, document, command, JSON text of the arguments as bytes), or "zshell.call-bytes" with a raw
// byte body instead of the text; the answer goes back as the message's reply "zshell.reply" with (ok, text):
// JSON of the value on success, the error text on failure (page_channel.cc).
#pragma once
#include <string>

#include "zshell/shell.h"

namespace zshell::detail {

// Serialises a JSON value; invalid UTF-8 in strings is replaced rather than thrown on.
std::string dump_json(const Json& value);

}  // namespace zshell::detail
