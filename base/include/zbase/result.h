// A value or an error, for calls that can fail (std::expected is not available to every compiler the
// program is built with). Errors travel as values, never as exceptions. Owns whichever it holds; like
// any value type, one object is not for concurrent writers.
//
//   Result<int> parse(...);                  // E defaults to an error text
//   return 42;  return zbase::fail("bad");   // or Result<int>::ok(42) / Result<int>::fail("bad")
//   Result<void, Code> (Status): no value, only success or an error.
#pragma once
#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zbase {

// An error on its way into a Result of any value type: `return zbase::fail(text);`.
template <class E>
struct Failure {
  E error;
};
template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}
inline Failure<std::string> fail(const char* text) { return {std::string(text)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Failure<F> failure) : state_(std::in_place_index<1>, E(std::move(failure.error))) {}
  // A yes-or-no answer takes a bool only: `return "busy";` or a pointer would otherwise turn into
  // a success holding true.
  template <class P, class D = std::decay_t<P>,
            class = std::enable_if_t<std::is_same_v<T, bool> && (std::is_pointer_v<D> || std::is_null_pointer_v<D>)>>
  Result(P&&) = delete;
  static Result ok(T value) { return Result(std::move(value)); }
  static Result fail(E error) { return Result(Failure<E>{std::move(error)}); }

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(state_); }
  const T& value() const& { assert(has_value()); return std::get<0>(state_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!has_value()); return std::get<1>(state_); }
  const E& error() const& { assert(!has_value()); return std::get<1>(state_); }
  E&& error() && { assert(!has_value()); return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Failure<F> failure) : error_(std::in_place, std::move(failure.error)) {}
  static Result ok() { return Result(); }
  static Result fail(E error) { return Result(Failure<E>{std::move(error)}); }

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }

  E& error() & { assert(!has_value()); return *error_; }
  const E& error() const& { assert(!has_value()); return *error_; }

 private:
  std::optional<E> error_;
};

template <class E = std::string>
using Status = Result<void, E>;

}  // namespace zbase
