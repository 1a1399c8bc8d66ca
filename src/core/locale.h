// Locale rules: the main window's title and the boot language handed to the panel.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zivek {

// Reads an environment variable; nullopt when unset. The default reads the process environment.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;
EnvReader process_env();

inline constexpr std::string_view english_title = "Refer & Earn";
inline constexpr std::string_view persian_title = "\u062F\u0639\u0648\u062A \u0648 \u062F\u0631\u0622\u0645\u062F";

bool locale_is_persian(std::string_view value);
std::string window_title_for_locale(const EnvReader& env = process_env());

// The first of LC_ALL, LC_MESSAGES, LANG whose value, cut before "_", ".", "-" or "@" and lower-cased,
// is exactly two bytes; else empty.
std::string boot_language(const EnvReader& env = process_env());

}  // namespace zivek
