/*
 * Builds the argument vectors for spd-say and prepares text for it. speak_arguments converts the
 * rate and the language itself but takes the text as it is, so removing NULs, cutting and the
 * blank test are steps for its caller.
 */
#include "core/speech_logic.h"

#include <cmath>

#include "zbase/utf8.h"

namespace zivek::speech {

int rate_value(float rate) {
  // NaN would pass both comparisons below unchanged and has no integer value to round to.
  if (std::isnan(rate)) rate = 1.0f;
  if (rate < 0.1f) rate = 0.1f;
  if (rate > 2.0f) rate = 2.0f;
  // Maps 0.1 to 2.0 onto -90 to 100: 1.5 gives 50, 0.5 gives -50.
  const float scaled = (rate - 1.0f) * 100.0f;
  return static_cast<int>(std::lround(scaled));
}

// Arguments reach a process as C strings, so a NUL would end the text early.
std::string without_nul(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\0') out += c;
  }
  return out;
}

std::string cut_text(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max_chars && i < text.size(); ++n) {
    char32_t cp = 0;
    const std::size_t len = zbase::utf8_decode_at(text, i, cp);
    // An invalid byte counts as one character, so the loop still advances; valid sequences are
    // never split.
    i += len == 0 ? 1 : len;
  }
  return std::string(text.substr(0, i));
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = zbase::utf8_decode_at(text, i, cp);
    // Invalid bytes count as content; empty text is blank.
    if (len == 0 || !is_white_space(cp)) return false;
    i += len;
  }
  return true;
}

std::string language_value(std::string_view lang) {
  return std::string(lang.substr(0, lang.find_first_of("-_")));
}

std::vector<std::string> speak_arguments(std::string_view text, const std::optional<std::string>& lang,
                                         float rate) {
  std::vector<std::string> args{"spd-say", "-r", std::to_string(rate_value(rate))};
  if (lang) {
    args.emplace_back("-l");
    args.push_back(language_value(*lang));
  }
  // Ends the options, so that text starting with a dash is not parsed as one.
  args.emplace_back("--");
  args.emplace_back(text);
  return args;
}

std::vector<std::string> stop_arguments() { return {"spd-say", "-C"}; }

std::vector<std::string> probe_arguments() { return {"which", "spd-say"}; }

}  // namespace zivek::speech
