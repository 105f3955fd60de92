#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tolm/base/result.hpp"

using namespace tolm;

namespace {

Result<std::unique_ptr<int>> boxed(int value, int* calls) {
  ++*calls;
  if (value < 0) return fail("negative");
  return std::make_unique<int>(value);
}

Status check(bool ok) {
  if (!ok) return fail("refused");
  return {};
}

// Another value type than the one tried: only the error text travels.
Result<std::string> describe(int value, int* calls) {
  auto box = TOLM_TRY(boxed(value, calls));
  TOLM_TRY(check(*box != 13));
  return std::to_string(*box);
}

Status sum_into(const std::vector<int>& values, int& total, int* calls) {
  for (int v : values) total += *TOLM_TRY(boxed(v, calls));
  return {};
}

}  // namespace

TEST(Try, YieldsTheValueOrReturnsTheErrorEvaluatingOnce) {
  struct Case {
    int value;
    Result<std::string> expected;
  };
  for (const auto& c : std::vector<Case>{{7, "7"}, {-1, fail("negative")}, {13, fail("refused")}}) {
    int calls = 0;
    EXPECT_EQ(describe(c.value, &calls), c.expected) << c.value;
    EXPECT_EQ(calls, 1) << c.value;
  }

  int total = 0, calls = 0;
  EXPECT_TRUE(sum_into({1, 2, 3}, total, &calls));
  EXPECT_EQ(total, 6);
  auto stopped = sum_into({4, -5, 6}, total, &calls);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "negative");
  EXPECT_EQ(total, 10);  // the values before the failure counted, none after it
  EXPECT_EQ(calls, 5);
}

// A result held by name is copied, never moved from, by the shorthand.
TEST(Try, LeavesANamedResultAsItWas) {
  Result<std::string> held = std::string(40, 'x');
  auto copy = [&]() -> Result<std::size_t> { return TOLM_TRY(held).size(); };
  EXPECT_EQ(copy(), 40u);
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, std::string(40, 'x'));
}
