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

// A well-formed number token as a double, read as strtod reads it; nullopt when it is not finite.
std::optional<double> finite_double(std::string_view text) {
  char small[64];
  std::string large;
  const char* token;
  if (text.size() < sizeof small) {
    std::memcpy(small, text.data(), text.size());
    small[text.size()] = '\0';
    token = small;
  } else {
    large.assign(text);
    token = large.c_str();
  }
  const double value = strtod_l(token, nullptr, c_locale());
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// read_json's handler: the tree, built in place.
class TreeBuilder {
 public:
  Json& root() { return root_; }

  bool begin_object() { return open(Json::object()); }
  bool begin_array() { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // A repeated key gives the earlier member's slot, so the last value wins.
  bool key(const std::string& key) {
    slot_ = &open_.back()->get_ref<Json::object_t&>()[key];
    return true;
  }

  bool string(std::string& value) {
    place() = std::move(value);
    return true;
  }
  bool boolean(bool value) {
    place() = value;
    return true;
  }
  bool null() {
    place() = nullptr;
    return true;
  }
  bool number(const JsonNumber& n) {
    switch (n.type) {
      case JsonNumber::Type::unsigned_whole: place() = n.u; return true;
      case JsonNumber::Type::signed_whole: place() = n.i; return true;
      case JsonNumber::Type::other: break;
    }
    const std::optional<double> value = finite_double(n.text);
    if (!value) return false;
    place() = *value;
    return true;
  }

 private:
  // Where the next value goes: a new element of the innermost array, else the slot of the last key (or
  // the root). An array does not grow again before its element is complete, so pointers stay valid.
  Json& place() {
    if (!open_.empty() && open_.back()->is_array()) {
      auto& elements = open_.back()->get_ref<Json::array_t&>();
      elements.emplace_back();
      return elements.back();
    }
    return *slot_;
  }
  bool open(Json&& empty) {
    Json& container = place();
    container = std::move(empty);
    open_.push_back(&container);
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json root_;
  Json* slot_ = &root_;
  std::vector<Json*> open_;  // the arrays and objects not yet closed, innermost last
};

}  // namespace

std::optional<Json> read_json(std::string_view text) {
  static constexpr JsonSyntax syntax{};
  TreeBuilder tree;
  if (!read_json_events(text, syntax, tree)) return std::nullopt;
  return std::move(tree.root());
}


}  // namespace zbase
