// Strict equality of two JSON values for the reader's tests: the same types throughout (an unsigned 5
// is not a signed 5, a double 0 not an integer 0), the same doubles bit for bit (-0.0 is not 0.0).
// Iterative, so that deep values do not exhaust the stack.
#pragma once
#include <cstring>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zbase::test {

inline bool json_same(const nlohmann::json& a, const nlohmann::json& b) {
  std::vector<std::pair<const nlohmann::json*, const nlohmann::json*>> todo{{&a, &b}};
  while (!todo.empty()) {
    const auto [x, y] = todo.back();
    todo.pop_back();
    if (x->type() != y->type()) return false;
    switch (x->type()) {
      case nlohmann::json::value_t::object: {
        if (x->size() != y->size()) return false;
        auto i = x->begin();
        auto j = y->begin();
        for (; i != x->end(); ++i, ++j) {
          if (i.key() != j.key()) return false;
          todo.emplace_back(&*i, &*j);
        }
        break;
      }
      case nlohmann::json::value_t::array:
        if (x->size() != y->size()) return false;
        for (std::size_t k = 0; k < x->size(); ++k) todo.emplace_back(&(*x)[k], &(*y)[k]);
        break;
      case nlohmann::json::value_t::number_float: {
        const double u = x->get<double>(), v = y->get<double>();
        if (std::memcmp(&u, &v, sizeof u) != 0) return false;
        break;
      }
      default:
        if (*x != *y) return false;
    }
  }
  return true;
}

// The deepest nesting of arrays and objects in a value (a scalar is 0).
inline std::size_t json_depth(const nlohmann::json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> todo{{&value, 0}};
  while (!todo.empty()) {
    const auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    if (depth + 1 > deepest) deepest = depth + 1;
    for (const auto& child : *v) todo.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace zbase::test
