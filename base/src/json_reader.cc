#include "zbase/json_reader.h"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <optional>
#include <string>
#include <utility>

#include "zbase/json_events.h"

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

// A well-formed number token that is not a whole number within 64 bits, as a double read as strtod
// reads it; nullopt when it is not finite.
std::optional<double> finite_double(std::string_view token) {
  char small[64];
  std::string large;
  const char* text;
  if (token.size() < sizeof small) {
    std::memcpy(small, token.data(), token.size());
    small[token.size()] = '\0';
    text = small;
  } else {
    large.assign(token);
    text = large.c_str();
  }
  const double value = strtod_l(text, nullptr, c_locale());
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// read_json's handler: the tree, built in place. slot_ is where the next value goes: the root, the
// member of the last key or the newest element. An array does not grow again before its element is
// complete, and an object's members stay where they are, so the pointers stay valid.
class TreeBuilder {
 public:
  Json& root() { return root_; }

  std::size_t depth() const { return depth_; }
  bool in_object() const { return open_[depth_ - 1]->is_object(); }

  bool begin_object() {
    *slot_ = Json::object();
    return open();
  }
  bool begin_array() {
    *slot_ = Json::array();
    return open();
  }
  bool end() {
    --depth_;
    return true;
  }

  // A repeated key gives the earlier member's slot, so the last value wins.
  bool key(const std::string& key) {
    slot_ = &open_[depth_ - 1]->get_ref<Json::object_t&>()[key];
    return true;
  }
  bool element() {
    auto& elements = open_[depth_ - 1]->get_ref<Json::array_t&>();
    elements.emplace_back();
    slot_ = &elements.back();
    return true;
  }

  bool string(std::string& value) { return place(std::move(value)); }
  bool unsigned_whole(std::uint64_t value) { return place(value); }
  bool signed_whole(std::int64_t value) { return place(value); }
  bool other_number(std::string_view token) {
    const std::optional<double> value = finite_double(token);
    return value && place(*value);
  }
  bool boolean(bool value) { return place(value); }
  bool null() { return place(nullptr); }

 private:
  template <class T>
  bool place(T&& value) {
    *slot_ = std::forward<T>(value);
    return true;
  }
  // The container just placed in slot_ (a temporary assigned as it is built, not moved once more).
  bool open() {
    open_[depth_++] = slot_;
    return true;
  }

  Json root_;
  Json* slot_ = &root_;
  // The arrays and objects not yet closed, innermost last. The tokenizer opens no more than the limit,
  // so a fixed stack serves, and a message costs no allocation for it.
  Json* open_[NlohmannJsonSyntax::max_depth];
  std::size_t depth_ = 0;
};

}  // namespace

std::optional<Json> read_json(std::string_view text) {
  TreeBuilder tree;
  if (!read_json_events<NlohmannJsonSyntax>(text, tree)) return std::nullopt;
  return std::move(tree.root());
}

}  // namespace zbase
