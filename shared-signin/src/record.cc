// The shared record: its rules, its stored text and the strict reader of stored texts.
#include <charconv>
#include <ctime>
#include <vector>

#include "internal.h"
#include "zbase/utf8.h"
#include "zsignin/signin.h"

namespace zsignin {

namespace detail {

std::int64_t millis_from_clock(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) return 0;
  return seconds * 1000 + nanoseconds / 1'000'000;
}

}  // namespace detail

namespace {

bool user_id_ok(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char ch : id) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                    ch == '_' || ch == '-';
    if (!ok) return false;
  }
  return true;
}

bool refresh_token_ok(std::string_view token) {
  return token.size() >= 16 && token.size() <= 4096 && token_chars_ok(token);
}

// A strict JSON reader over the stored text, just wide enough for the record's reading rules.
class StoredTextReader {
 public:
  explicit StoredTextReader(std::string_view text) : s_(text) {}

  std::optional<SharedRecord> read() {
    SharedRecord rec;
    skip_ws();
    bool ok = false;
    if (peek() == '{') ok = read_object(rec);
    else if (peek() == '[') ok = read_array(rec);
    if (!ok) return std::nullopt;
    skip_ws();
    if (i_ != s_.size()) return std::nullopt;
    if (rec.v != 1 || !user_id_ok(rec.user_id) || !refresh_token_ok(rec.refresh_token)) return std::nullopt;
    return rec;
  }

 private:
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool at_end() const { return i_ >= s_.size(); }
  bool eat(char c) {
    if (at_end() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  void skip_ws() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool read_object(SharedRecord& rec) {
    eat('{');
    bool have_v = false, have_user = false, have_token = false, have_stamp = false;
    skip_ws();
    if (eat('}')) return false;  // the required members are missing
    for (;;) {
      skip_ws();
      std::string key;
      if (!string(&key)) return false;
      skip_ws();
      if (!eat(':')) return false;
      skip_ws();
      bool ok;
      if (key == "v") ok = !have_v && (have_v = true, version(rec.v));
      else if (key == "user_id") ok = !have_user && (have_user = true, string(&rec.user_id));
      else if (key == "refresh_token") ok = !have_token && (have_token = true, string(&rec.refresh_token));
      else if (key == "updated_at") ok = !have_stamp && (have_stamp = true, stamp(rec.updated_at));
      else ok = skip_value();
      if (!ok) return false;
      skip_ws();
      if (eat(',')) continue;
      if (eat('}')) break;
      return false;
    }
    return have_v && have_user && have_token;
  }

  bool read_array(SharedRecord& rec) {
    eat('[');
    skip_ws();
    int count = 0;
    if (eat(']')) return false;
    for (;;) {
      skip_ws();
      bool ok;
      switch (count) {
        case 0: ok = version(rec.v); break;
        case 1: ok = string(&rec.user_id); break;
        case 2: ok = string(&rec.refresh_token); break;
        case 3: ok = stamp(rec.updated_at); break;
        default: return false;  // more than four elements
      }
      if (!ok) return false;
      ++count;
      skip_ws();
      if (eat(',')) continue;
      if (eat(']')) break;
      return false;
    }
    return count >= 3;
  }

  // A JSON string; decoded into out when out is given.
  bool string(std::string* out) {
    if (!eat('"')) return false;
    for (;;) {
      // Copy a run of plain bytes at once (a token is up to 4 KiB).
      std::size_t run = i_;
      while (run < s_.size() && s_[run] != '"' && s_[run] != '\\' && static_cast<unsigned char>(s_[run]) >= 0x20) ++run;
      if (out) out->append(s_.data() + i_, run - i_);
      i_ = run;
      if (at_end()) return false;
      const auto c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        if (out) out->push_back(static_cast<char>(c));
        continue;
      }
      if (at_end()) return false;
      const char e = s_[i_++];
      char plain;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          char32_t cp;
          if (!hex4(cp)) return false;
          // JSON's grammar allows any escape, paired surrogates or not. A lone surrogate has no
          // character: it reads as U+FFFD, which no key we know and no field's rule accepts, so only
          // a member that is skipped anyway may hold one.
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
          } else if (cp >= 0xD800 && cp <= 0xDBFF) {
            char32_t low = 0;
            const std::size_t after_high = i_;
            if (eat('\\') && eat('u') && hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              i_ = after_high;  // whatever follows is read on its own
              cp = 0xFFFD;
            }
          }
          if (out) zbase::append_utf8(*out, cp);
          continue;
        }
        default: return false;
      }
      if (out) out->push_back(plain);
    }
  }

  bool hex4(char32_t& cp) {
    if (i_ + 4 > s_.size()) return false;
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_++];
      int d;
      if (h >= '0' && h <= '9') d = h - '0';
      else if (h >= 'a' && h <= 'f') d = h - 'a' + 10;
      else if (h >= 'A' && h <= 'F') d = h - 'A' + 10;
      else return false;
      cp = (cp << 4) | static_cast<char32_t>(d);
    }
    return true;
  }

  // A JSON number by the grammar; its text goes to raw.
  bool number(std::string_view& raw) {
    const std::size_t start = i_;
    eat('-');
    if (eat('0')) {
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++i_;
    } else {
      return false;
    }
    if (eat('.')) {
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++i_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++i_;
    }
    raw = s_.substr(start, i_ - start);
    return true;
  }

  // A JSON integer without sign, fraction or exponent, from 0 to 255.
  bool version(std::uint8_t& v) {
    std::string_view raw;
    if (!number(raw)) return false;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
    if (ec != std::errc() || end != raw.data() + raw.size() || raw.front() == '-' || value > 255) return false;
    v = static_cast<std::uint8_t>(value);
    return true;
  }

  // A JSON integer within the signed 64-bit range.
  bool stamp(std::int64_t& out) {
    std::string_view raw;
    if (!number(raw)) return false;
    const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), out);
    return ec == std::errc() && end == raw.data() + raw.size();
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // Any JSON value, checked and skipped; nesting is tracked on the heap, not the call stack.
  bool skip_value() {
    std::vector<char> open;
    for (;;) {
      skip_ws();
      // One value; containers push their closer and read their first element next.
      bool finished_value = true;
      const char c = peek();
      if (c == '{') {
        ++i_;
        skip_ws();
        if (!eat('}')) {
          open.push_back('}');
          if (!member_key()) return false;
          finished_value = false;
        }
      } else if (c == '[') {
        ++i_;
        skip_ws();
        if (!eat(']')) {
          open.push_back(']');
          finished_value = false;
        }
      } else if (c == '"') {
        if (!string(nullptr)) return false;
      } else if (c == 't') {
        if (!literal("true")) return false;
      } else if (c == 'f') {
        if (!literal("false")) return false;
      } else if (c == 'n') {
        if (!literal("null")) return false;
      } else {
        std::string_view raw;
        if (!number(raw)) return false;
      }
      if (!finished_value) continue;
      // After a value: close containers or move on to the next element.
      for (;;) {
        if (open.empty()) return true;
        skip_ws();
        if (eat(',')) {
          if (open.back() == '}' && !member_key()) return false;
          break;
        }
        if (!eat(open.back())) return false;
        open.pop_back();
      }
    }
  }

  bool member_key() {
    skip_ws();
    if (!string(nullptr)) return false;
    skip_ws();
    return eat(':');
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// A record from shared_record_new holds nothing JSON must escape; a hand-built one still gives
// valid JSON.
void append_escaped(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20) {
      out += "\\u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

}  // namespace

VaultNames vault_names() { return {"ir.zivek.desktop.signin", "shared"}; }

std::int64_t now_millis() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return detail::millis_from_clock(ts.tv_sec, ts.tv_nsec);
}

bool token_chars_ok(std::string_view text) {
  for (char ch : text) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                    ch == '+' || ch == '-' || ch == '.' || ch == '/' || ch == '=' || ch == '_' || ch == '~';
    if (!ok) return false;
  }
  return true;
}

std::optional<SharedRecord> shared_record_new(std::string_view user_id, std::string_view refresh_token) {
  if (!user_id_ok(user_id) || !refresh_token_ok(refresh_token)) return std::nullopt;
  return SharedRecord{1, std::string(user_id), std::string(refresh_token), now_millis()};
}

std::string shared_record_to_json(const SharedRecord& record) {
  std::string out;
  out.reserve(64 + record.user_id.size() + record.refresh_token.size());
  out += "{\"v\":";
  out += std::to_string(record.v);
  out += ",\"user_id\":\"";
  append_escaped(out, record.user_id);
  out += "\",\"refresh_token\":\"";
  append_escaped(out, record.refresh_token);
  out += "\",\"updated_at\":";
  out += std::to_string(record.updated_at);
  out += '}';
  return out;
}

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
  // A stored text is UTF-8 JSON; bytes that are not (even inside a skipped member) make it no record.
  if (!zbase::is_utf8(text)) return std::nullopt;
  return StoredTextReader(text).read();
}

}  // namespace zsignin
