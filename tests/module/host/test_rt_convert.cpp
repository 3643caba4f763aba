// The checked double-to-int32 conversion and the missing-or-infinite test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "abi/missing.h"
#include "host/rt_convert.h"

namespace {

// Checks the two helpers that guard doubles before they are used as integers or ordinary numbers.
// The conversion truncates toward zero and judges the truncated value, so 2147483647.9 is accepted
// and 2147483648.0 is refused.
TEST(RtConvert, TruncatesInsideTheRangeAndRefusesEverythingElse) {
  struct Case {
    double v;
    int32_t ok;
    int32_t expect;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1.7, 1, 1},
      {-1.7, 1, -1},
      {-0.5, 1, 0},
      {2147483647.0, 1, 2147483647},
      {2147483647.9, 1, 2147483647},
      {-2147483648.0, 1, -2147483647 - 1},
      {-2147483648.9, 1, -2147483647 - 1},
      {2147483648.0, 0, 0},
      {-2147483649.0, 0, 0},
      {1e300, 0, 0},
      {inf, 0, 0},
      {-inf, 0, 0},
      {std::nan(""), 0, 0},
      {missing_value(), 0, 0},
      {missing_with_code(kMissingCodeA), 0, 0},
  };
  for (const Case& c : cases) {
    // 99 is a marker: a refused value must leave the output as it was.
    int32_t out = 99;
    EXPECT_EQ(rt_trunc_to_int32(c.v, &out), c.ok) << c.v;
    EXPECT_EQ(out, c.ok ? c.expect : 99) << c.v;
  }
}

TEST(RtConvert, MissingOrInfiniteIsEveryAllOnesExponent) {
  EXPECT_TRUE(rt_missing_or_inf(missing_value()));
  EXPECT_TRUE(rt_missing_or_inf(missing_with_code(kMissingCodeUnderscore)));
  EXPECT_TRUE(rt_missing_or_inf(std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(rt_missing_or_inf(-std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(rt_missing_or_inf(std::nan("")));
  EXPECT_FALSE(rt_missing_or_inf(std::numeric_limits<double>::max()));
  EXPECT_FALSE(rt_missing_or_inf(0.0));
  // This value is subnormal, with an exponent field of all zeros, the opposite end from the one
  // the test looks for.
  EXPECT_FALSE(rt_missing_or_inf(-1e-310));
}

}  // namespace
