// Names of parameterised cases, made of their inputs, so that a listed or failed case says what it
// parsed (gtest otherwise prints an unprintable parameter as its raw bytes).
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace zurl_test {

// A gtest case name for a text: ASCII letters and digits are kept; a non-ASCII character becomes "U"
// and its code point in hex, a byte that is no UTF-8 "x" and its value; any other run becomes one "_".
// Cut to 80 characters. A text that keeps nothing is spelled out byte by byte ("x2F_x2F"); "empty" when
// it is empty.
inline std::string case_name(std::string_view text) {
  std::string out;
  auto separate = [&out] {
    if (!out.empty() && out.back() != '_') out += '_';
  };
  auto word = [&](const char* prefix, unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%X", prefix, value);
    separate();
    out += buf;
    separate();
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        out += static_cast<char>(c);
      } else {
        separate();
      }
      ++i;
      continue;
    }
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    bool valid = len != 0 && i + len <= text.size();
    unsigned cp = valid ? (c & (0x7F >> len)) : 0;
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + k]);
      valid = (cont & 0xC0) == 0x80;
      cp = (cp << 6) | (cont & 0x3F);
    }
    if (valid) {
      word("U", cp);
      i += len;
    } else {
      word("x", c);
      ++i;
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  const std::size_t first = out.find_first_not_of('_');
  out = first == std::string::npos ? std::string() : out.substr(first);
  if (out.size() > 80) out.resize(80);
  while (!out.empty() && out.back() == '_') out.pop_back();
  if (!out.empty()) return out;
  if (text.empty()) return "empty";
  // Nothing but punctuation and blanks (":", "//", " \t"): spell out the bytes, which tell such cases apart.
  for (std::size_t i = 0; i < text.size() && out.size() < 80; ++i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%sx%02X", i ? "_" : "", static_cast<unsigned char>(text[i]));
    out += buf;
  }
  return out;
}

// A name generator for INSTANTIATE_TEST_SUITE_P over a table: each case is named by name_of(case),
// made of case_name parts; cases of the same name get "__2", "__3", ... in order (case_name never
// writes two "_" in a row, so these cannot meet another case's name).
template <typename Case>
auto named_by(std::span<const Case> table, std::function<std::string(const Case&)> name_of) {
  return [table, name_of](const testing::TestParamInfo<Case>& info) {
    const std::string name = name_of(table[info.index]);
    int same = 1;
    for (std::size_t i = 0; i < info.index; ++i) {
      if (name_of(table[i]) == name) ++same;
    }
    return same == 1 ? name : name + "__" + std::to_string(same);
  };
}

}  // namespace zurl_test
