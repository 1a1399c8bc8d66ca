// One page call: its answer (exactly once, from any thread) and the argument reader.
#include <cmath>
#include <cstdint>
#include <limits>

#include "envelope.h"
#include "shell_state.h"

namespace zshell {

std::string not_found_text(std::string_view command) { return "command " + std::string(command) + " not found"; }

// The problem is worded as the rest of the sentence: key "n" with "is missing" gives "argument `n`
// is missing" after the command's name.
std::string argument_error_text(std::string_view command, std::string_view key, std::string_view problem) {
  return "command " + std::string(command) + ": argument `" + std::string(key) + "` " + std::string(problem);
}

namespace detail {

// The atomic exchange lets one caller through, whichever thread it is on. Later callers get false
// and their text is dropped, so resolve(), reject() and the destructor can all come here without
// agreeing on who answers.
bool answer_call(CallState& state, bool ok, std::string text) {
  bool expected = false;
  if (!state.answered.compare_exchange_strong(expected, true)) return false;
  // The flag is already set when the sink runs, so another thread may see answered() return true
  // before the sink has finished.
  if (state.sink) state.sink(ok, std::move(text));
  return true;
}

}  // namespace detail

namespace {

// A JSON number that stands for a whole number (also one written with a fraction of zero or an
// exponent, as JavaScript may serialise large values), as a double for range checks.
bool whole_number(const Json& v, long double& out) {
  // Unsigned has to be tested first: is_number_integer() is also true for unsigned values, and
  // reading 18446744073709551615 as a signed integer would give -1.
  if (v.is_number_unsigned()) {
    out = static_cast<long double>(v.get<std::uint64_t>());
    return true;
  }
  if (v.is_number_integer()) {
    out = static_cast<long double>(v.get<std::int64_t>());
    return true;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // 1e3 passes as 1000 and 2.5 fails. Infinity equals its own truncation, so it needs the
    // separate finite test.
    if (!std::isfinite(d) || std::trunc(d) != d) return false;
    out = d;
    return true;
  }
  return false;
}

// Declared without a body, so an argument type that has no specialisation fails to compile. In
// each one, read() gives nullopt for a value of the wrong kind, and want is the problem text
// reported for it.
template <class T>
struct Reader;

template <>
struct Reader<std::string> {
  static constexpr std::string_view want = "must be text";
  static std::optional<std::string> read(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
  }
};

// A view of the text inside the call's arguments, without a copy: valid as long as the call lives.
template <>
struct Reader<std::string_view> {
  static constexpr std::string_view want = Reader<std::string>::want;
  static std::optional<std::string_view> read(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    return std::string_view(v.get_ref<const std::string&>());
  }
};

template <>
struct Reader<bool> {
  static constexpr std::string_view want = "must be true or false";
  static std::optional<bool> read(const Json& v) {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
  }
};

template <>
struct Reader<double> {
  static constexpr std::string_view want = "must be a number";
  // Numbers written as integers are accepted too; beyond 2^53 they may be rounded to the nearest
  // double.
  static std::optional<double> read(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
  }
};

template <>
struct Reader<float> {
  static constexpr std::string_view want = "must be a number";
  static std::optional<float> read(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    return static_cast<float>(v.get<double>());
  }
};

template <>
struct Reader<std::int64_t> {
  static constexpr std::string_view want = "must be a whole number";
  static std::optional<std::int64_t> read(const Json& v) {
    // A value held as signed fits as it is and skips the floating-point path. Unsigned and
    // fractional forms go on to the range check, where -2^63 is still accepted and 2^63 is not.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    long double n = 0;
    if (!whole_number(v, n)) return std::nullopt;
    // 2^63 is the first value out of range.
    if (n < -9223372036854775808.0L || n >= 9223372036854775808.0L) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
};

template <>
struct Reader<std::uint64_t> {
  static constexpr std::string_view want = "must be a whole number from 0";
  static std::optional<std::uint64_t> read(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
      const auto n = v.get<std::int64_t>();
      if (n < 0) return std::nullopt;
      return static_cast<std::uint64_t>(n);
    }
    // Just the floating-point form can still succeed from here on: 5.0 gives 5, -1.0 is refused,
    // and 2^64 is the first value too large.
    long double n = 0;
    if (!whole_number(v, n)) return std::nullopt;
    if (n < 0 || n >= 18446744073709551616.0L) return std::nullopt;
    return static_cast<std::uint64_t>(n);
  }
};

template <>
struct Reader<Json> {
  static constexpr std::string_view want = "must be a JSON value";
  // Any value passes, but a JSON null never gets this far: member() reports it as absent, so
  // arg<Json> answers "is missing".
  static std::optional<Json> read(const Json& v) { return v; }
};

// The member for key, or an error; nullptr when absent or null.
zbase::Result<const Json*> member(const detail::CallState& s, std::string_view key) {
  if (s.payload.raw) return zbase::fail(argument_error_text(s.command, key, "cannot be read from a raw byte body"));
  if (s.payload.json.is_null()) return static_cast<const Json*>(nullptr);  // no arguments at all
  if (!s.payload.json.is_object()) {
    return zbase::fail(argument_error_text(s.command, key, "cannot be read: the arguments are not a JSON object"));
  }
  const auto it = s.payload.json.find(key);
  if (it == s.payload.json.end() || it->is_null()) return static_cast<const Json*>(nullptr);
  // Points into the payload held by the call state, so it must not outlive that state.
  return &*it;
}

}  // namespace

Call::Call(std::shared_ptr<detail::CallState> state) : state_(std::move(state)) {}

// After an earlier answer this one loses the exchange in answer_call() and has no effect.
Call::~Call() {
  // A call that nobody answered must still settle the page's promise.
  if (state_) detail::answer_call(*state_, false, "command " + state_->command + " ended without an answer");
}

// The accessors use state_ without a null check, and those returning references refer into the
// call state, so keep such a reference no longer than that state.
const std::string& Call::command() const { return state_->command; }
const Payload& Call::payload() const { return state_->payload; }
const Window& Call::window() const { return state_->window; }
const std::string& Call::webview_label() const { return state_->webview_label; }
const std::string& Call::page_address() const { return state_->page_address; }
std::uint64_t Call::document() const { return state_->document; }
App& Call::app() const { return state_->app; }
const std::vector<const CommandGrant*>& Call::grants() const { return state_->grants; }

// Absent and null are errors here, whereas optional_arg() turns both into an empty optional.
template <class T>
zbase::Result<T> Call::arg(std::string_view key) const {
  auto found = member(*state_, key);
  if (!found) return zbase::fail(found.error());
  if (!found.value()) return zbase::fail(argument_error_text(state_->command, key, "is missing"));
  auto value = Reader<T>::read(*found.value());
  if (!value) return zbase::fail(argument_error_text(state_->command, key, Reader<T>::want));
  return std::move(*value);
}

// Only absence gives an empty result. A value that is present but of the wrong type is still an
// error, so {"n":"x"} read as a whole number fails and {"n":null} does not.
template <class T>
zbase::Result<std::optional<T>> Call::optional_arg(std::string_view key) const {
  auto found = member(*state_, key);
  if (!found) return zbase::fail(found.error());
  if (!found.value()) return std::optional<T>();
  auto value = Reader<T>::read(*found.value());
  if (!value) return zbase::fail(argument_error_text(state_->command, key, Reader<T>::want));
  return std::optional<T>(std::move(*value));
}

// The template bodies live in this source file, so other files can link only against the types
// instantiated below. A further type needs both a Reader specialisation and a line in this list.
#define ZSHELL_ARG_TYPE(T)                                                    \
  template zbase::Result<T> Call::arg<T>(std::string_view key) const;                \
  template zbase::Result<std::optional<T>> Call::optional_arg<T>(std::string_view key) const;
ZSHELL_ARG_TYPE(std::string)
ZSHELL_ARG_TYPE(std::string_view)
ZSHELL_ARG_TYPE(bool)
ZSHELL_ARG_TYPE(double)
ZSHELL_ARG_TYPE(float)
ZSHELL_ARG_TYPE(std::int64_t)
ZSHELL_ARG_TYPE(std::uint64_t)
ZSHELL_ARG_TYPE(Json)
#undef ZSHELL_ARG_TYPE

void Call::resolve(Json value) {
  // The sink gets JSON text on success, while reject() passes its message on unquoted; the ok flag
  // tells the two apart.
  detail::answer_call(*state_, true, detail::dump_json(value));
}

void Call::reject(std::string error) { detail::answer_call(*state_, false, std::move(error)); }

bool Call::answered() const { return state_->answered.load(); }

}  // namespace zshell
