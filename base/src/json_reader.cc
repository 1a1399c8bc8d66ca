#include "zbase/json_reader.h"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <vector>

#include "zbase/utf8.h"

namespace zbase {

namespace {

using Json = nlohmann::json;

// Numbers are read in the C locale whatever the program's locale is (GTK sets the user's, whose decimal
// separator may be a comma).
locale_t c_locale() {
  static const locale_t locale = [] {
    const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c ? c : LC_GLOBAL_LOCALE;  // only when memory runs out: the program's own locale
  }();
  return locale;
}

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

constexpr std::uint64_t has_zero_byte(std::uint64_t v) { return (v - ones) & ~v & highs; }

// Non-zero when one of the eight bytes ends a plain run: '"', '\\', a control character or a byte of a
// multi-byte character.
constexpr std::uint64_t ends_run(std::uint64_t w) {
  return (w & highs) | ((w - 0x20 * ones) & ~w & highs) | has_zero_byte(w ^ ('"' * ones)) |
         has_zero_byte(w ^ ('\\' * ones));
}

constexpr bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Reader {
 public:
  explicit Reader(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

  std::optional<Json> read() {
    // A byte order mark is allowed at the very start only.
    if (p_ != end_ && *p_ == 0xEF) {
      if (end_ - p_ < 3 || p_[1] != 0xBB || p_[2] != 0xBF) return std::nullopt;
      p_ += 3;
    }
    Json root;
    std::vector<Json*> open;  // the arrays and objects not yet closed, innermost last
    Json* slot = &root;       // where the next value goes
    for (;;) {
      // A value into *slot.
      skip_space();
      if (p_ == end_) return std::nullopt;
      bool complete = true;
      switch (*p_) {
        case '{':
        case '[': {
          const bool object = *p_ == '{';
          ++p_;
          if (open.size() == json_max_depth) return std::nullopt;
          *slot = object ? Json::object() : Json::array();
          open.push_back(slot);
          skip_space();
          if (p_ != end_ && *p_ == (object ? '}' : ']')) {
            ++p_;
            open.pop_back();
          } else {
            slot = object ? member_slot(*open.back()) : element_slot(*open.back());
            if (!slot) return std::nullopt;
            complete = false;
          }
          break;
        }
        case '"': {
          ++p_;
          std::string s;
          if (!read_string(s)) return std::nullopt;
          *slot = std::move(s);
          break;
        }
        case 't':
          if (!literal("true")) return std::nullopt;
          *slot = true;
          break;
        case 'f':
          if (!literal("false")) return std::nullopt;
          *slot = false;
          break;
        case 'n':
          if (!literal("null")) return std::nullopt;
          *slot = nullptr;
          break;
        default:
          if (!read_number(*slot)) return std::nullopt;
          break;
      }
      if (!complete) continue;

      // After a complete value: the next member or element, or the ends of open containers.
      for (;;) {
        skip_space();
        if (open.empty()) {
          // As with nlohmann's reader, a NUL byte ends the text (it stops C strings).
          if (p_ != end_ && *p_ != '\0') return std::nullopt;
          return root;
        }
        if (p_ == end_) return std::nullopt;
        Json& container = *open.back();
        const bool object = container.is_object();
        if (*p_ == ',') {
          ++p_;
          skip_space();
          slot = object ? member_slot(container) : element_slot(container);
          if (!slot) return std::nullopt;
          break;
        }
        if (*p_ != (object ? '}' : ']')) return std::nullopt;
        ++p_;
        open.pop_back();
      }
    }
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // The slot of a new element; the container does not grow again before the element is complete, so
  // the pointer stays valid.
  Json* element_slot(Json& array) {
    auto& elements = array.get_ref<Json::array_t&>();
    elements.emplace_back();
    return &elements.back();
  }

  // Reads `"key" :` and gives the member's slot; a repeated key gives the earlier member's slot, so the
  // last value wins.
  Json* member_slot(Json& object) {
    if (p_ == end_ || *p_ != '"') return nullptr;
    ++p_;
    key_.clear();
    if (!read_string(key_)) return nullptr;
    skip_space();
    if (p_ == end_ || *p_ != ':') return nullptr;
    ++p_;
    return &object.get_ref<Json::object_t&>()[key_];
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  // After the opening quote; leaves p_ after the closing one.
  bool read_string(std::string& out) {
    for (;;) {
      const unsigned char* run = p_;
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        if (ends_run(w)) break;
        p_ += 8;
      }
      while (p_ != end_ && plain(*p_)) ++p_;
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return false;
      const unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        ++p_;
        if (!read_escape(out)) return false;
      } else if (c < 0x20) {
        return false;
      } else if (!read_multibyte(out)) {
        return false;
      }
    }
  }

  bool read_hex4(std::uint32_t& cp) {
    if (end_ - p_ < 4) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = hex_value(p_[i]);
      if (v < 0) return false;
      cp = (cp << 4) | static_cast<std::uint32_t>(v);
    }
    p_ += 4;
    return true;
  }

  // After the backslash.
  bool read_escape(std::string& out) {
    if (p_ == end_) return false;
    const unsigned char c = *p_++;
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return false;
    }
    std::uint32_t cp;
    if (!read_hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate with no high one before it
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate must be followed at once by an escaped low one.
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      std::uint32_t low;
      if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, static_cast<char32_t>(cp));
    return true;
  }

  // One well-formed UTF-8 character of two to four bytes (no overlong forms, no surrogates, nothing
  // above U+10FFFF), copied as it is.
  bool read_multibyte(std::string& out) {
    const std::string_view rest(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(end_ - p_));
    char32_t cp;
    const std::size_t length = utf8_decode_at(rest, 0, cp);
    if (length < 2) return false;
    out.append(rest.data(), length);
    p_ += length;
    return true;
  }

  static bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

  // '-'? ('0' | [1-9][0-9]*) ('.' [0-9]+)? ([eE] [+-]? [0-9]+)?, typed as nlohmann types it: a whole
  // number without fraction or exponent is unsigned from 0 or signed when negative while it fits 64
  // bits, anything else a double, which must be finite.
  bool read_number(Json& slot) {
    const unsigned char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !digit(*p_)) return false;
    std::uint64_t magnitude = 0;
    bool fits = true;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && digit(*p_)) {
        const unsigned d = *p_ - '0';
        if (magnitude > (UINT64_MAX - d) / 10) fits = false;
        magnitude = magnitude * 10 + d;
        ++p_;
      }
    }
    bool whole = true;
    if (p_ != end_ && *p_ == '.') {
      whole = false;
      ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      whole = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (whole && fits) {
      if (!negative) {
        slot = magnitude;
        return true;
      }
      if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        slot = magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1
                   ? INT64_MIN
                   : -static_cast<std::int64_t>(magnitude);
        return true;
      }
    }
    // The token is well formed, so strtod reads all of it.
    const std::size_t length = static_cast<std::size_t>(p_ - start);
    char small[64];
    std::string large;
    const char* token;
    if (length < sizeof small) {
      std::memcpy(small, start, length);
      small[length] = '\0';
      token = small;
    } else {
      large.assign(reinterpret_cast<const char*>(start), length);
      token = large.c_str();
    }
    const double value = strtod_l(token, nullptr, c_locale());
    if (!std::isfinite(value)) return false;
    slot = value;
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
  std::string key_;
};

}  // namespace

std::optional<Json> read_json(std::string_view text) { return Reader(text).read(); }

}  // namespace zbase
