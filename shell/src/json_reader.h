// A strict JSON reader for page messages.
//
// It accepts exactly the texts that nlohmann's own parser accepts and gives the same values (the same
// number types and doubles, the last of duplicate object keys), with one exception: nesting deeper than
// `json_max_depth` arrays and objects is refused, so that a page cannot make us build unbounded trees.
// It is faster than nlohmann's lexer on long strings (a base64 chunk of an installer), which it copies
// in runs instead of character by character, and it never recurses.
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zshell::detail {

inline constexpr std::size_t json_max_depth = 512;

// Nullopt when the text is not one JSON value (surrounding white space allowed) or nests too deep.
std::optional<nlohmann::json> read_json(std::string_view text);

}  // namespace zshell::detail
