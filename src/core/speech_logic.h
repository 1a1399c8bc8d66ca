// Pure rules of the speech commands: what is passed to `spd-say` for a text, a language and a rate.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zivek::speech {

// The longest text passed to the speech program, in Unicode scalar values.
inline constexpr std::size_t max_text_chars = 400;

// The spd-say rate value (-90 to 100) for a rate: clamped to 0.1..2.0, minus 1, times 100, all in single
// precision, rounded half away from zero. A NaN rate counts as the normal rate.
int rate_value(float rate);

// The text without its NUL characters. An argument vector cannot carry a NUL (it would end the text
// there), so they are dropped before the text is judged blank or cut.
std::string without_nul(std::string_view text);

// The first max_chars characters of UTF-8 text (all of it when shorter). A byte that does not start a
// valid UTF-8 sequence counts as one character, so the cut never splits a valid character.
std::string cut_text(std::string_view text, std::size_t max_chars = max_text_chars);

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t cp);

// Whether UTF-8 text is empty or made only of White_Space characters.
bool is_blank(std::string_view text);

// The language value of a language tag: the part before its first "-" or "_" (all of it without one).
std::string language_value(std::string_view lang);

// The full argument vector of the speaking process, program name first:
// "spd-say", "-r", rate value, ["-l", language value], "--", text. The "--" keeps a text that begins
// with "-" from being read as an option. text is passed as given (already cut, not trimmed).
std::vector<std::string> speak_arguments(std::string_view text, const std::optional<std::string>& lang,
                                         float rate);

// The argument vector of the stop request: "spd-say", "-C".
std::vector<std::string> stop_arguments();

// The argument vector of the availability probe: "which", "spd-say".
std::vector<std::string> probe_arguments();

}  // namespace zivek::speech
