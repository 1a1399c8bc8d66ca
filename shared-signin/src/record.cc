// The shared record: its rules, its stored text and its reading through the one JSON reader.
#include <cstdint>
#include <ctime>
#include <string>

#include "internal.h"
#include "zbase/json_events.h"
#include "zbase/utf8.h"
#include "zbase/white_space.h"
#include "zsignin/signin.h"

namespace zsignin {

namespace detail {

std::int64_t millis_from_clock(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) return 0;
  return seconds * 1000 + nanoseconds / 1'000'000;
}

bool is_utf8(std::string_view text) {
  std::size_t ascii = 0;
  while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
  return zbase::is_utf8(text.substr(ascii));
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

// The record's reading rules over the one JSON reader's events: the top-level object (known members
// at most once each, in any order, every other member skipped whatever its value and however deep) or
// the array form [v, user_id, refresh_token(, updated_at)]; "v" a whole number from 0 to 255 as written
// (no sign, fraction or exponent), "updated_at" one within the signed 64-bit range.
class RecordVisitor {
 public:
  // The reading's syntax: no byte order mark, nothing after the value (not even a NUL byte), no depth
  // limit (only skipped members nest), and a lone surrogate escape read as U+FFFD, which no key we know
  // and no field's rule accepts, so only a member that is skipped anyway may hold one.
  static constexpr zbase::JsonSyntax syntax{false, false, SIZE_MAX, true};

  std::optional<SharedRecord> record() {
    if (rec_.v != 1 || !user_id_ok(rec_.user_id) || !refresh_token_ok(rec_.refresh_token)) return std::nullopt;
    return std::move(rec_);
  }

  bool begin_object() { return open(Form::object); }
  bool begin_array() { return open(Form::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(const std::string& key) {
    if (depth_ != 1) return true;
    if (key == "v") field_ = Field::v;
    else if (key == "user_id") field_ = Field::user_id;
    else if (key == "refresh_token") field_ = Field::refresh_token;
    else if (key == "updated_at") field_ = Field::updated_at;
    else field_ = Field::other;
    if (field_ == Field::other) return true;
    const auto bit = 1u << static_cast<unsigned>(field_);
    if (seen_ & bit) return false;  // a known member given twice
    seen_ |= bit;
    return true;
  }

  bool string(std::string& value) {
    switch (field_at_value()) {
      case Field::user_id: rec_.user_id = std::move(value); return true;
      case Field::refresh_token: rec_.refresh_token = std::move(value); return true;
      case Field::other: return true;
      default: return false;
    }
  }

  bool number(const zbase::JsonNumber& n) {
    using Type = zbase::JsonNumber::Type;
    switch (field_at_value()) {
      case Field::v:
        if (n.type != Type::unsigned_whole || n.u > 255) return false;
        rec_.v = static_cast<std::uint8_t>(n.u);
        return true;
      case Field::updated_at:
        if (n.type == Type::signed_whole) rec_.updated_at = n.i;
        else if (n.type == Type::unsigned_whole && n.u <= static_cast<std::uint64_t>(INT64_MAX))
          rec_.updated_at = static_cast<std::int64_t>(n.u);
        else return false;
        return true;
      case Field::other: return true;
      default: return false;
    }
  }

  bool boolean(bool) { return field_at_value() == Field::other; }
  bool null() { return field_at_value() == Field::other; }

 private:
  enum class Form { none, object, array };
  enum class Field { v, user_id, refresh_token, updated_at, other, refused };

  // The field a value at the current place fills: `other` when it is skipped, `refused` when no value
  // may stand there (at the top, or a fifth element).
  Field field_at_value() {
    if (depth_ > 1) return Field::other;
    if (depth_ == 0) return Field::refused;
    if (form_ == Form::object) return field_;
    if (elements_ >= 4) return Field::refused;  // more than four elements
    return static_cast<Field>(elements_++);
  }

  bool open(Form form) {
    if (depth_ == 0) {
      form_ = form;
      depth_ = 1;
      return true;
    }
    if (field_at_value() != Field::other) return false;  // a known field holds no container
    ++depth_;
    return true;
  }

  bool close() {
    if (--depth_ != 0) return true;
    constexpr unsigned required = 1u << static_cast<unsigned>(Field::v) |
                                  1u << static_cast<unsigned>(Field::user_id) |
                                  1u << static_cast<unsigned>(Field::refresh_token);
    return form_ == Form::object ? (seen_ & required) == required : elements_ >= 3;
  }

  SharedRecord rec_;
  Form form_ = Form::none;
  std::size_t depth_ = 0;  // the arrays and objects open
  Field field_ = Field::other;  // the last key's field, at the top-level object
  unsigned seen_ = 0;     // the known members read, one bit each
  unsigned elements_ = 0;  // of the array form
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

std::string_view trim_white_space(std::string_view text) { return zbase::trim_unicode_ws(text); }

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
  if (!detail::is_utf8(text)) return std::nullopt;
  RecordVisitor visitor;
  if (!zbase::read_json_events(text, RecordVisitor::syntax, visitor)) return std::nullopt;
  return visitor.record();
}

}  // namespace zsignin
