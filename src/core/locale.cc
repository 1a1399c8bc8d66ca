/*
 * Picks the main window's title and the panel's boot language from the locale variables, read
 * through an EnvReader so that a caller can supply its own environment. Both walk the same
 * variables in the same order but stop by different rules: the title settles on the first value
 * that is not blank, then lets LANGUAGE replace it, while the boot language goes on until a value
 * yields a two-byte code. Nothing is cached here.
 */
#include "core/locale.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdlib>

#include "zbase/utf8.h"
#include "zbase/white_space.h"

namespace zivek {

EnvReader process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

namespace {

// A variable that is unset or not valid UTF-8 counts as unset.
std::optional<std::string> read_utf8(const EnvReader& env, const char* name) {
  auto value = env(name);
  if (!value || !zbase::is_utf8(*value)) return std::nullopt;
  return value;
}

// In order of precedence, as POSIX ranks them.
constexpr std::array<const char*, 3> locale_variables = {"LC_ALL", "LC_MESSAGES", "LANG"};

}  // namespace

bool locale_is_persian(std::string_view value) {
  std::string_view trimmed = zbase::trim_unicode_ws(value);
  if (trimmed.empty()) return false;
  // Without a separator cut is npos and the whole value is kept; "fa_IR.UTF-8" and "FA-ir" both
  // end as "fa".
  const std::size_t cut = trimmed.find_first_of("-.@_");
  std::string kept(trimmed.substr(0, cut));
  for (char& c : kept) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return kept == "fa" || kept == "fas" || kept == "per" || kept == "pes" || kept == "prs";
}

std::string window_title_for_locale(const EnvReader& env) {
  std::optional<std::string> locale;
  for (const char* name : locale_variables) {
    auto value = read_utf8(env, name);
    if (!value) continue;
    std::string_view trimmed = zbase::trim_unicode_ws(*value);
    if (!trimmed.empty()) {
      locale = std::string(trimmed);
      break;
    }
  }
  if (!locale) return std::string(english_title);
  // Decided before LANGUAGE is read: LC_ALL=C.UTF-8 with LANGUAGE=fa still gives the English
  // title.
  if (*locale == "C" || *locale == "POSIX" || locale->starts_with("C.")) return std::string(english_title);

  std::string tested = *locale;
  // Only the first entry that is not blank counts: ":fa:en" tests "fa", "en:fa" tests "en".
  if (auto language = read_utf8(env, "LANGUAGE")) {
    std::string_view list = zbase::trim_unicode_ws(*language);
    while (!list.empty()) {
      const std::size_t colon = list.find(':');
      std::string_view piece = zbase::trim_unicode_ws(list.substr(0, colon));
      if (!piece.empty()) {
        tested = std::string(piece);
        break;
      }
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  }
  return std::string(locale_is_persian(tested) ? persian_title : english_title);
}

std::string boot_language(const EnvReader& env) {
  for (const char* name : locale_variables) {
    auto value = read_utf8(env, name);
    if (!value) continue;
    const std::size_t cut = value->find_first_of("_.-@");
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(std::string_view(*value).substr(0, cut));
    text.toLower(icu::Locale::getRoot());
    std::string lowered;
    text.toUTF8String(lowered);
    // Bytes are counted, and the value was not trimmed: "en_US" gives "en", while "C" or "fas"
    // passes the search on to the next variable.
    if (lowered.size() == 2) return lowered;
  }
  return {};
}

}  // namespace zivek
