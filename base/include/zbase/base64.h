// Base64 decoding with the standard alphabet, as the installer's chunks are sent: blanks (tab, line
// feed, carriage return, space) are skipped, everything from the first "=" is ignored, leftover bits
// are dropped, and any other byte fails the whole text. Pure functions; any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zbase {

// The bytes of data; nullopt when a byte fails.
std::optional<std::string> decode_base64(std::string_view data);

// The same into out (cleared first, and left empty on failure), so that a caller can reuse one buffer.
// Whole groups of values go through tables (and runs of 32 through AVX2 where the processor has it).
bool decode_base64_into(std::string_view data, std::string& out);

// The same rules applied one byte at a time: the plain form that the fast decoder above must always
// agree with (the tests and the fuzz target compare the two). Not for production use: it is slower.
bool decode_base64_exact_into(std::string_view data, std::string& out);

}  // namespace zbase
