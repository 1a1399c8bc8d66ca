// Result: what holds what, and the ways in (a value, zbase::fail, ok/fail; a yes-or-no answer from a bool only).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "zbase/result.h"

namespace zbase {
namespace {

Result<int> half(int n) {
  if (n % 2 != 0) return fail("odd");
  return n / 2;
}

struct Code {
  explicit Code(int v) : value(v) {}  // no default: a Result must not need one
  int value;
};

Status<Code> check(bool good) {
  if (!good) return fail(Code(7));
  return {};
}

TEST(Result, ValueOrError) {
  const auto even = half(8);
  ASSERT_TRUE(even);
  EXPECT_EQ(*even, 4);
  const auto odd = half(3);
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error(), "odd");
  EXPECT_EQ(Result<int>::ok(1).value(), 1);
  EXPECT_EQ(Result<int>::fail("no").error(), "no");
}

TEST(Result, MoveOnlyValuesAndVoid) {
  Result<std::unique_ptr<int>> owned = std::make_unique<int>(5);
  ASSERT_TRUE(owned.has_value());
  const std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 5);

  EXPECT_TRUE(check(true));
  const auto failed = check(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().value, 7);
  EXPECT_TRUE(Status<>::ok());
  EXPECT_EQ(Status<>::fail("why").error(), "why");
}

TEST(Result, AYesOrNoAnswerIsMadeFromABoolOnly) {
  // A text or a pointer would pass for true; the error still comes through fail.
  static_assert(!std::is_constructible_v<Result<bool>, const char*>);
  static_assert(!std::is_constructible_v<Result<bool>, const char (&)[5]>);
  static_assert(!std::is_constructible_v<Result<bool>, int*>);
  static_assert(!std::is_constructible_v<Result<bool>, std::nullptr_t>);
  static_assert(std::is_constructible_v<Result<const char*>, const char*>);  // only a bool answer is guarded
  const auto answer = [](int n) -> Result<bool> {
    if (n < 0) return fail("negative");
    return n > 0;
  };
  EXPECT_TRUE(*answer(1));
  EXPECT_FALSE(*answer(0));
  EXPECT_EQ(answer(-1).error(), "negative");
  Result<bool> copied = answer(1);
  const Result<bool> again = copied;
  Result<bool> moved = std::move(copied);
  EXPECT_TRUE(*moved);
  EXPECT_TRUE(*again);
}

}  // namespace
}  // namespace zbase
