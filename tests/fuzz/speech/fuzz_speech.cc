// The speech rules on arbitrary bytes: the rate value stays in range, the cut is a prefix that cuts
// on a character boundary, the blank test agrees across that boundary, and the spoken text is always
// the last argument, after "--", whatever it holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/speech_logic.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zivek::speech;
  if (size < 6) return 0;
  float rate;
  std::memcpy(&rate, data, sizeof rate);
  const std::size_t chars = data[4] % 16;
  const std::size_t lang_len = data[5] % 9;  // 0: no language; else the next lang_len - 1 bytes
  const std::string rest(reinterpret_cast<const char*>(data) + 6, size - 6);
  std::optional<std::string> lang;
  std::string text = rest;
  if (lang_len > 0) {
    const std::size_t n = std::min(rest.size(), lang_len - 1);
    lang = rest.substr(0, n);
    text = rest.substr(n);
  }

  const int value = rate_value(rate);
  if (value < -90 || value > 100) std::abort();

  const std::string cut = cut_text(text, chars);
  if (cut.size() > text.size() || text.compare(0, cut.size(), cut) != 0) std::abort();
  if (cut.size() > chars * 4) std::abort();
  if (cut_text(cut, chars) != cut) std::abort();
  const std::string longer = cut_text(text, chars + 1);
  if (longer.compare(0, cut.size(), cut) != 0) std::abort();
  if (is_blank(text) != (is_blank(cut) && is_blank(std::string_view(text).substr(cut.size())))) std::abort();

  const auto args = speak_arguments(cut, lang, rate);
  if (args.size() < 5 || args[0] != "spd-say" || args[1] != "-r" || args[2] != std::to_string(value) ||
      args[args.size() - 2] != "--" || args.back() != cut)
    std::abort();
  if (lang) {
    if (args.size() != 7 || args[3] != "-l" || args[4] != language_value(*lang) ||
        args[4].find_first_of("-_") != std::string::npos)
      std::abort();
  } else if (args.size() != 5) {
    std::abort();
  }
  return 0;
}
