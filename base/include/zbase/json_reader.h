// The strict JSON reader of page messages. It reads through the one JSON tokenizer (zbase/json_events.h),
// which the shared sign-in record reads through as well, with rules of its own.
//
// It accepts exactly the texts that nlohmann's own parser accepts and gives the same values (the same
// number types and doubles, the last of duplicate object keys), with one exception: nesting deeper than
// `json_max_depth` arrays and objects is refused, so that a page cannot make us build unbounded trees.
// It never recurses.
//
// Why a tokenizer of our own beside nlohmann's: every installer chunk the updater sends is a 256 KiB
// base64 string in a page message, and nlohmann's lexer appends a string character by character while
// this one copies plain runs eight bytes at a time. Measured side by side (bench-json, the same
// reading on nlohmann's SAX parser with this depth limit): about 40 times faster on such a chunk
// (~43 us against ~1750 us) and twice as fast on a small call; through the whole page API
// (bench-updater-page) nlohmann's reading took the installer stream from about the raw transport's
// speed to well under half of it.
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zbase/json_events.h"

namespace zbase {

// Nullopt when the text is not one JSON value (surrounding white space allowed) or nests too deep.
std::optional<nlohmann::json> read_json(std::string_view text);

}  // namespace zbase
