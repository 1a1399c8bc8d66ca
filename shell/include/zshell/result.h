// Transitional: the two shell answers that src/signin/watcher.cc still tests with `.ok()`
// (Window::url() and Window::navigate()). Every other shell answer is a zbase::Result / zbase::Status<>.
// zbase's Result has a static ok() factory, which such an instance call would reach and which is always
// truthy; these types hide it with the instance test, so that file keeps its meaning until it asks
// has_value() (or tests the answer as a bool), after which this file goes.
#pragma once
#include <string>
#include <utility>

#include "zbase/result.h"

namespace zshell {

template <class T>
class [[nodiscard]] Result : public zbase::Result<T> {
 public:
  Result(zbase::Result<T> result) : zbase::Result<T>(std::move(result)) {}
  template <class F>
  Result(zbase::Failure<F> failure) : zbase::Result<T>(std::move(failure)) {}
  bool ok() const { return this->has_value(); }
};

class [[nodiscard]] Status : public zbase::Status<> {
 public:
  Status(zbase::Status<> status) : zbase::Status<>(std::move(status)) {}
  template <class F>
  Status(zbase::Failure<F> failure) : zbase::Status<>(std::move(failure)) {}
  bool ok() const { return has_value(); }
};

}  // namespace zshell
