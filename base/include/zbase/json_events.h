// The one JSON tokenizer, as events to a handler: read_json builds its tree on it
// (base/src/json_reader.cc), and the shared sign-in record reads through it with rules of its own
// (shared-signin/src/record.cc). A template over the syntax and the handler, so that each reader's
// handler is called directly and each syntax choice is made at compile time: read_json's hot paths
// compile to what a reader of its own would be.
//
// The handler keeps the stack of open containers (the tree builder already has one, of the values it
// fills), so the tokenizer asks it how deep it is and what the innermost container is. Its members,
// each called in text order and returning false to stop the reading (which then fails):
//   std::size_t depth() const;     arrays and objects open
//   bool in_object() const;        whether the innermost open container is an object (depth() > 0)
//   bool begin_object(); bool begin_array();   a container opens where the next value goes
//   bool end();                    the innermost container closes (the handler knows which it is)
//   bool key(const std::string&);  the next value is this member of the innermost object
//   bool element();                the next value is a new element of the innermost array
//   bool string(std::string&);     (it may move from it)
//   bool unsigned_whole(std::uint64_t); bool signed_whole(std::int64_t);
//   bool other_number(std::string_view token);
//   bool boolean(bool); bool null();
// Numbers are typed as nlohmann types them: without fraction or exponent and within 64 bits a number
// is unsigned from 0 and signed when negative; any other is passed as its token, as written.
//
// read_json_events is true when the text is one JSON value by the syntax and no call stopped the
// reading. It never recurses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "zbase/utf8.h"

namespace zbase {

inline constexpr std::size_t json_max_depth = 512;

// What nlohmann's parser accepts beyond JSON's grammar, and the depth read_json allows. A syntax for
// read_json_events is a type with these four constants.
struct NlohmannJsonSyntax {
  static constexpr bool byte_order_mark = true;  // a UTF-8 byte order mark before the text
  static constexpr bool nul_ends_text = true;    // a NUL byte after the value ends the text (C strings)
  static constexpr std::size_t max_depth = json_max_depth;  // arrays and objects open at once
  // A \u escape of a surrogate that is not one half of a pair: refused (false), or read as U+FFFD with
  // whatever follows a lone high surrogate read on its own (true).
  static constexpr bool lone_surrogate_as_replacement = false;
};

template <class Syntax, class Handler>
bool read_json_events(std::string_view text, Handler& handler);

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

constexpr bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

template <class Syntax, class Handler>
class Tokenizer {
 public:
  Tokenizer(std::string_view text, Handler& handler)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()), h_(handler) {}

  bool read() {
    if constexpr (Syntax::byte_order_mark) {
      // Allowed at the very start only.
      if (p_ != end_ && *p_ == 0xEF) {
        if (end_ - p_ < 3 || p_[1] != 0xBB || p_[2] != 0xBF) return false;
        p_ += 3;
      }
    }
    for (;;) {
      // One value, where the handler was told it goes.
      skip_space();
      if (p_ == end_) return false;
      switch (*p_) {
        case '{':
        case '[': {
          const bool object = *p_ == '{';
          ++p_;
          if (h_.depth() == Syntax::max_depth) return false;
          if (!(object ? h_.begin_object() : h_.begin_array())) return false;
          skip_space();
          if (p_ != end_ && *p_ == (object ? '}' : ']')) {
            ++p_;
            if (!h_.end()) return false;
            break;
          }
          if (!(object ? read_key() : h_.element())) return false;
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
        if (h_.depth() == 0) {
          if constexpr (Syntax::nul_ends_text) {
            if (p_ != end_ && *p_ == '\0') return true;
          }
          return p_ == end_;
        }
        if (p_ == end_) return false;
        const bool object = h_.in_object();
        if (*p_ == ',') {
          ++p_;
          skip_space();
          if (!(object ? read_key() : h_.element())) return false;
          break;
        }
        if (*p_ != (object ? '}' : ']')) return false;
        ++p_;
        if (!h_.end()) return false;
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
      if (!Syntax::lone_surrogate_as_replacement) return false;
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
        if (!Syntax::lone_surrogate_as_replacement) return false;
        p_ = after_high;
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

  // '-'? ('0' | [1-9][0-9]*) ('.' [0-9]+)? ([eE] [+-]? [0-9]+)?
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
    if (whole && fits) {
      if (!negative) return h_.unsigned_whole(magnitude);
      constexpr std::uint64_t int64_min_magnitude = static_cast<std::uint64_t>(INT64_MAX) + 1;
      if (magnitude <= int64_min_magnitude) {
        return h_.signed_whole(magnitude == int64_min_magnitude ? INT64_MIN : -static_cast<std::int64_t>(magnitude));
      }
    }
    return h_.other_number(
        std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start)));
  }

  const unsigned char* p_;
  const unsigned char* end_;
  Handler& h_;
  std::string key_;
};

}  // namespace json_detail

template <class Syntax, class Handler>
bool read_json_events(std::string_view text, Handler& handler) {
  return json_detail::Tokenizer<Syntax, Handler>(text, handler).read();
}

}  // namespace zbase
