// The shared record: its rules, its stored text, and how a stored text is read (on zbase's tokenizer).
#include <cstdint>
#include <ctime>
#include <string>

#include "internal.h"
#include "zbase/json_events.h"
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

// How a stored text is read beside JSON's grammar. The other apps write it, so what JSON allows and
// they may write is read: a lone surrogate escape reads as U+FFFD, which no key we know and no field's
// rule accepts, so only a member that is skipped anyway may hold one; and a skipped member may nest as
// deep as it likes. Nothing beyond the grammar is allowed: no byte order mark, no NUL byte after the
// value. (This is why the record is not read on nlohmann's parser: it refuses lone surrogates, and
// numbers like 1e999 even in a member nobody reads.)
struct StoredTextSyntax {
  static constexpr bool byte_order_mark = false;
  static constexpr bool nul_ends_text = false;
  static constexpr std::size_t max_depth = SIZE_MAX;
  static constexpr bool lone_surrogate_as_replacement = true;
};

// The record's reading rules, as the tokenizer's handler: the top level is an object with the known
// members once each (others skipped whatever they hold) or an array of three or four elements, and
// each field has its type and number rule. Values below the top level belong to skipped members and
// are only checked by the grammar.
class RecordReader {
 public:
  // After a reading the tokenizer accepted: the record, when its fields follow their rules.
  std::optional<SharedRecord> record() const {
    const bool complete = form_ == Form::object ? (seen_ & required) == required : elements_ >= 3;
    if (!complete || rec_.v != 1 || !user_id_ok(rec_.user_id) || !refresh_token_ok(rec_.refresh_token))
      return std::nullopt;
    return rec_;
  }

  std::size_t depth() const { return open_.size(); }
  bool in_object() const { return open_.back() == '{'; }

  bool begin_object() { return open(true); }
  bool begin_array() { return open(false); }
  bool end() {
    open_.pop_back();
    return true;
  }

  bool key(const std::string& key) {
    if (depth() != 1) return true;
    field_ = Field::skipped;
    if (key == "v") field_ = Field::v;
    else if (key == "user_id") field_ = Field::user_id;
    else if (key == "refresh_token") field_ = Field::refresh_token;
    else if (key == "updated_at") field_ = Field::updated_at;
    if (field_ == Field::skipped) return true;
    const unsigned bit = 1u << static_cast<unsigned>(field_);
    if (seen_ & bit) return false;  // a known member given twice
    seen_ |= bit;
    return true;
  }
  bool element() {
    if (depth() != 1) return true;
    static constexpr Field order[] = {Field::v, Field::user_id, Field::refresh_token, Field::updated_at};
    if (elements_ == 4) return false;
    field_ = order[elements_++];
    return true;
  }

  bool string(std::string& value) {
    if (!for_a_field()) return in_skipped();
    if (field_ == Field::user_id) rec_.user_id = std::move(value);
    else if (field_ == Field::refresh_token) rec_.refresh_token = std::move(value);
    else return false;
    return true;
  }
  // v: a whole number without sign, fraction or exponent, up to 255. updated_at: a whole number
  // without fraction or exponent within the signed 64-bit range.
  bool unsigned_whole(std::uint64_t value) {
    if (!for_a_field()) return in_skipped();
    if (field_ == Field::v && value <= 255) rec_.v = static_cast<std::uint8_t>(value);
    else if (field_ == Field::updated_at && value <= static_cast<std::uint64_t>(INT64_MAX))
      rec_.updated_at = static_cast<std::int64_t>(value);
    else return false;
    return true;
  }
  bool signed_whole(std::int64_t value) {
    if (!for_a_field()) return in_skipped();
    if (field_ != Field::updated_at) return false;
    rec_.updated_at = value;
    return true;
  }
  // No field takes these.
  bool other_number(std::string_view) { return in_skipped(); }
  bool boolean(bool) { return in_skipped(); }
  bool null() { return in_skipped(); }

 private:
  enum class Form : std::uint8_t { none, object, array };
  enum class Field : std::uint8_t { v, user_id, refresh_token, updated_at, skipped };
  static constexpr unsigned required = 1u << static_cast<unsigned>(Field::v) |
                                       1u << static_cast<unsigned>(Field::user_id) |
                                       1u << static_cast<unsigned>(Field::refresh_token);

  // Whether the next value is a known member's or an array element's, at the top level.
  bool for_a_field() const { return depth() == 1 && field_ != Field::skipped; }
  // Whether it belongs to a skipped member, where any value is fine; a value no field takes is
  // otherwise no record.
  bool in_skipped() const { return depth() > 0 && !for_a_field(); }

  bool open(bool object) {
    if (depth() == 0) {
      form_ = object ? Form::object : Form::array;
    } else if (for_a_field()) {
      return false;  // no field holds a container
    }
    open_.push_back(object ? '{' : '[');
    return true;
  }

  SharedRecord rec_;
  Form form_ = Form::none;
  Field field_ = Field::skipped;  // what the next value at the top level is
  unsigned seen_ = 0;             // the known members read so far, by their Field bits
  int elements_ = 0;              // the array form's elements so far
  std::string open_;              // the openers of the open containers, innermost last (short: no allocation)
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
  // A stored text is UTF-8 JSON: the tokenizer checks every string's characters, a skipped member's
  // too, and a byte outside the ASCII range anywhere else breaks the grammar.
  RecordReader reader;
  if (!zbase::read_json_events<StoredTextSyntax>(text, reader)) return std::nullopt;
  return reader.record();
}

}  // namespace zsignin
