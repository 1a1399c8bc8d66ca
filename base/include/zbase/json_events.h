// The one JSON tokenizer, as events: read_json builds its tree on it (base/src/json_reader.cc) and the
// shared sign-in record reads through it with rules of its own. A template, so that each reader's
// handler is called directly (no virtual call per token) and the tokenizer stays one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "zbase/utf8.h"

namespace zbase {

inline constexpr std::size_t json_max_depth = 512;

// What read_json_events accepts beyond JSON's grammar; read_json reads with the defaults.
struct JsonSyntax {
  bool byte_order_mark = true;  // a UTF-8 byte order mark before the text (as nlohmann's parser)
  bool nul_ends_text = true;    // a NUL byte after the value ends the text (as nlohmann's parser)
  std::size_t max_depth = json_max_depth;  // arrays and objects open at once; SIZE_MAX: no limit
  // A \u escape of a surrogate that is not one half of a pair: refused, or read as U+FFFD (and what
  // follows a lone high surrogate read on its own).
  bool lone_surrogate_as_replacement = false;
};

// A number as the grammar allows it, typed as nlohmann types it: without fraction or exponent and
// within 64 bits it is unsigned_whole from 0 (in `u`) or signed_whole when negative (in `i`), else
// other. `text` is the token as written.
struct JsonNumber {
  enum class Type : std::uint8_t { unsigned_whole, signed_whole, other };
  Type type = Type::other;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  std::string_view text;
};

// read_json_events' visitor has these members, each called in text order and returning false to stop
// the reading (it then fails); object members come as key then value:
//   bool begin_object(); bool end_object(); bool begin_array(); bool end_array();
//   bool key(const std::string&); bool string(std::string&) (it may move from it);
//   bool number(const JsonNumber&); bool boolean(bool); bool null();
// read_json_events is true when the text is one JSON value by `syntax` and no call stopped the reading.
// It never recurses.
template <class Visitor>
bool read_json_events(std::string_view text, const JsonSyntax& syntax, Visitor& visitor);

namespace json_detail {

inline constexpr std::uint64_t ones = 0x0101010101010101ULL;
inline constexpr std::uint64_t highs = 0x8080808080808080ULL;

constexpr std::uint64_t has_zero_byte(std::uint64_t v) { return (v - ones) & ~v & highs; }

// Non-zero when one of the eight bytes ends a plain run: '"', '\\', a control character or a byte of a
// multi-byte character.
constexpr std::uint64_t ends_run(std::uint64_t w) {
  return (w & highs) | ((w - 0x20 * ones) & ~w & highs) | has_zero_byte(w ^ ('"' * ones)) |
         has_zero_byte(w ^ ('\\' * ones));
}

constexpr bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

constexpr int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


template <class Handler>
class Tokenizer {
 public:
  Tokenizer(std::string_view text, const JsonSyntax& syntax, Handler& handler)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()), syntax_(syntax),
        h_(handler) {}

  bool read() {
    // A byte order mark is allowed at the very start only.
    if (syntax_.byte_order_mark && p_ != end_ && *p_ == 0xEF) {
      if (end_ - p_ < 3 || p_[1] != 0xBB || p_[2] != 0xBF) return false;
      p_ += 3;
    }
    for (;;) {
      // One value.
      skip_space();
      if (p_ == end_) return false;
      switch (*p_) {
        case '{':
        case '[': {
          const bool object = *p_ == '{';
          ++p_;
          if (open_.size() == syntax_.max_depth) return false;
          if (!(object ? h_.begin_object() : h_.begin_array())) return false;
          skip_space();
          if (p_ != end_ && *p_ == (object ? '}' : ']')) {
            ++p_;
            if (!(object ? h_.end_object() : h_.end_array())) return false;
            break;
          }
          open_.push_back(object ? '}' : ']');
          if (object && !read_key()) return false;
          continue;  // its first member's or element's value
        }
        case '"': {
          ++p_;
          std::string s;
          if (!read_string(s) || !h_.string(s)) return false;
          break;
        }
        case 't':
          if (!literal("true") || !h_.boolean(true)) return false;
          break;
        case 'f':
          if (!literal("false") || !h_.boolean(false)) return false;
          break;
        case 'n':
          if (!literal("null") || !h_.null()) return false;
          break;
        default:
          if (!read_number()) return false;
          break;
      }

      // After a complete value: the next member or element, or the ends of open containers.
      for (;;) {
        skip_space();
        if (open_.empty()) {
          // As with nlohmann's reader, a NUL byte may end the text (it stops C strings).
          return p_ == end_ || (syntax_.nul_ends_text && *p_ == '\0');
        }
        if (p_ == end_) return false;
        const bool object = open_.back() == '}';
        if (*p_ == ',') {
          ++p_;
          skip_space();
          if (object && !read_key()) return false;
          break;
        }
        if (*p_ != open_.back()) return false;
        ++p_;
        open_.pop_back();
        if (!(object ? h_.end_object() : h_.end_array())) return false;
      }
    }
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // Reads `"key" :`.
  bool read_key() {
    if (p_ == end_ || *p_ != '"') return false;
    ++p_;
    key_.clear();
    if (!read_string(key_)) return false;
    skip_space();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    return h_.key(key_);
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
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      // A low surrogate with no high one before it.
      if (!syntax_.lone_surrogate_as_replacement) return false;
      cp = 0xFFFD;
    } else if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate must be followed at once by an escaped low one.
      const unsigned char* after_high = p_;
      std::uint32_t low = 0;
      const bool paired = end_ - p_ >= 2 && p_[0] == '\\' && p_[1] == 'u' && (p_ += 2, read_hex4(low)) &&
                          low >= 0xDC00 && low <= 0xDFFF;
      if (paired) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      } else {
        if (!syntax_.lone_surrogate_as_replacement) return false;
        p_ = after_high;  // whatever follows is read on its own
        cp = 0xFFFD;
      }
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
  // bits; anything else is left to the handler.
  bool read_number() {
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
    JsonNumber n;
    n.type = JsonNumber::Type::other;
    n.text = std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
    if (whole && fits) {
      if (!negative) {
        n.type = JsonNumber::Type::unsigned_whole;
        n.u = magnitude;
      } else if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        n.type = JsonNumber::Type::signed_whole;
        n.i = magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                      : -static_cast<std::int64_t>(magnitude);
      }
    }
    return h_.number(n);
  }

  const unsigned char* p_;
  const unsigned char* end_;
  const JsonSyntax& syntax_;
  Handler& h_;
  std::string open_;  // the closers of the containers not yet closed, innermost last
  std::string key_;
};


}  // namespace json_detail

template <class Visitor>
bool read_json_events(std::string_view text, const JsonSyntax& syntax, Visitor& visitor) {
  return json_detail::Tokenizer<Visitor>(text, syntax, visitor).read();
}

}  // namespace zbase
