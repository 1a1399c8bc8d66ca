// The page API's wire format. Internal to the shell.
//
// A page call arrives as one string, a JSON object {"k": key, "c": command, "a": args} or, for a raw
// byte body, {"k": key, "c": command, "b64": base64}; plain arguments (an object of texts, numbers,
// booleans and nulls) come instead as the short form [key, command, args], read in page_channel.cc.
// The answer goes back as one string: "o" + JSON for success, "e" + text for failure.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "zshell/shell.h"

namespace zshell::detail {

struct Envelope {
  std::string key;
  std::string command;
  Payload payload;
};

// Nullopt when the text is not such an object (extra members are ignored). When `command` is given, it
// is set to the text's "c" member whenever the text is an object whose "c" is a string, even when the
// rest of the message is unusable (the refusal names the command as sent).
std::optional<Envelope> parse_envelope(std::string_view text, std::string* command = nullptr);

std::optional<std::string> base64_decode(std::string_view text);

// Equal length and equal bytes, in time that depends on the length only.
bool keys_equal(std::string_view a, std::string_view b);

// A fresh 128-bit key from the kernel's random source, as 32 lower-case hex digits.
std::string new_page_key();

// The text in the page API template that stands for the key.
inline constexpr std::string_view page_key_placeholder = "@ZIVEK_SHELL_KEY@";

// The template with every placeholder replaced by the key.
std::string page_api_with_key(std::string_view script_template, std::string_view key);

// Serialises a JSON value; invalid UTF-8 in strings is replaced rather than thrown on.
std::string dump_json(const Json& value);

inline std::string answer_ok(const Json& value) { return "o" + dump_json(value); }
inline std::string answer_error(std::string_view text) { return "e" + std::string(text); }

}  // namespace zshell::detail
