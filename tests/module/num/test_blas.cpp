// BLAS wrappers: results, the shortcuts that bypass the BLAS, and the
// floating-point bracket (one raise, virtual trapping word, hardware masked).
#include <xmmintrin.h>

#include <cmath>
#include <limits>

#include "num/num_blas.h"
#include "num/num_kernels.h"
#include "num_test_util.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(NumBlas, ResultsAndEmptyCounts) {
  const double x[] = {1, -3, 3, 2, -0.5};
  const double y[] = {2, 1, -1, 4, 2};
  EXPECT_EQ(num_idamax(x, 3), 1);  // the first largest |x_i|
  EXPECT_EQ(num_idamax_abs(x, 3), 3.0);
  EXPECT_EQ(num_idamax(x, 0), 0);
  EXPECT_EQ(num_idamax_abs(x, -1), 0.0);
  const double neg[] = {-7, 2};
  EXPECT_EQ(num_idamax_abs(neg, 2), 7.0);
  EXPECT_FALSE(std::signbit(num_idamax_abs(neg, 2)));

  EXPECT_EQ(num_ddot(x, y, 5), 2 - 3 - 3 + 8 - 1);
  EXPECT_EQ(num_ddot_strided(x, 2, y, 1, 3), 1 * 2 + 3 * 1 + -0.5 * -1);
  EXPECT_EQ(num_dasum(x, 1, 5), 9.5);
  EXPECT_EQ(num_dasum(x, 2, 3), 4.5);
  EXPECT_EQ(num_ddot(x, y, 0), 0.0);
  EXPECT_EQ(num_dasum(x, 1, -2), 0.0);
}

TEST(NumBlas, AxpyShortcutsAndBlasPath) {
  const double x[] = {kNaN, num_missing(), 1, 2, 3};
  double y[] = {1, 2, 3, 4, 5};
  num_daxpy(y, x, 5, 0.0);  // a = 0 leaves y alone even over NaNs
  for (int i = 0; i < 5; ++i) EXPECT_EQ(y[i], i + 1.0);

  const double one[] = {2};
  double y1[] = {5};
  num_daxpy(y1, one, 1, kNaN);
  EXPECT_TRUE(std::isnan(y1[0]));

  const double x2[] = {1, 10, 100, 1000};
  double y2[] = {1, 1, 1, 1};
  num_daxpy_strided(y2, 3, x2, 2, 2, 2.0);  // n = 2 at the strides' positions
  EXPECT_EQ(y2[0], 3.0);
  EXPECT_EQ(y2[3], 201.0);
  EXPECT_EQ(y2[1], 1.0);

  // The shortcuts and idamax stay outside the bracket: a flag set before
  // survives them (exact arithmetic sets none), while the bracket clears it.
  _mm_setcsr(0x1F80u | 0x0010u);
  num_daxpy(y2, x2, 2, 1.0);
  num_daxpy(y2, x2, 4, 0.0);
  num_daxpy_into(y, y2, x2, 4, 2.0);
  num_idamax(x2, 4);
  EXPECT_EQ(_mm_getcsr(), 0x1F80u | 0x0010u);
  num_daxpy(y2, x2, 3, 1.0);
  EXPECT_EQ(_mm_getcsr(), 0x1F80u);

  const double x5[] = {1, 2, 3, 4, 5};
  double y5[] = {10, 10, 10, 10, 10};
  num_daxpy(y5, x5, 5, -1.0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(y5[i], 9.0 - i);
}

TEST(NumBlas, DaxpyIntoCopiesExactlyOrComputes) {
  double y[20], x[20], z[20];
  for (int i = 0; i < 20; ++i) {
    y[i] = i % 3 == 0 ? num_missing() : (i % 3 == 1 ? kNaN : i * 0.25);
    x[i] = 1.0 + i;
  }
  for (int n : {5, 20}) {  // element loop and block copy
    for (double& v : z) v = -1.0;
    num_daxpy_into(z, y, x, n, 0.0);
    for (int i = 0; i < n; ++i) EXPECT_EQ(std::bit_cast<uint64_t>(z[i]), std::bit_cast<uint64_t>(y[i])) << i;
    if (n < 20) {
      EXPECT_EQ(z[n], -1.0);
    }
  }
  const double yy[] = {1, 2, 3};
  const double xx[] = {4, 5, 6};
  double zz[3];
  num_daxpy_into(zz, yy, xx, 3, 2.0);
  EXPECT_EQ(zz[0], 9.0);
  EXPECT_EQ(zz[2], 15.0);
  num_daxpy_into(zz, yy, xx, 3, kNaN);  // a NaN a is no zero
  EXPECT_TRUE(std::isnan(zz[1]));
  double same[] = {1, 2, 3};
  num_daxpy_into(same, same, xx, 3, 1.0);
  EXPECT_EQ(same[2], 9.0);
}

TEST(NumBlas, BracketRaisesOnceInPrecedence) {
  struct Case {
    double x0, x1, y0, y1;
    int overflow, divide, invalid;
  };
  const Case cases[] = {
      {1e200, 1e200, 1e200, 1e200, 1, 0, 0},  // overflow
      {kInf, 0, 0, 0, 0, 0, 1},               // ∞·0: invalid
      {1e300, kInf, 1e300, 0, 1, 0, 0},       // overflow and invalid: overflow only
      {1, 2, 3, 4, 0, 0, 0},
  };
  for (const Case& c : cases) {
    FpRaiseCounter counter;
    const double x[] = {c.x0, c.x1};
    const double y[] = {c.y0, c.y1};
    num_ddot(x, y, c.x1 == 0 && c.y1 == 0 ? 1 : 2);
    EXPECT_EQ(counter.overflow(), c.overflow) << c.x0;
    EXPECT_EQ(counter.divide(), c.divide) << c.x0;
    EXPECT_EQ(counter.invalid(), c.invalid) << c.x0;
  }
  FpRaiseCounter counter;
  const double big[] = {1e308, 1e308, 1e308};
  EXPECT_EQ(num_dasum(big, 1, 3), kInf);
  EXPECT_EQ(counter.overflow(), 1);
}

// The bracket around a whole stretch: one raise for everything between.
TEST(NumBlas, StretchBracketRaisesOnceAtItsEnd) {
  FpRaiseCounter counter;
  _mm_setcsr(0x1F80u | 0x0001u);  // a flag left from before is cleared
  num_fp_bracket_begin();
  volatile double big = 1e200, zero = 0.0;
  volatile double r = big * big;
  r = zero / zero;
  (void)r;
  EXPECT_EQ(counter.total(), 0);
  num_fp_bracket_end();
  EXPECT_EQ(counter.overflow(), 1);
  EXPECT_EQ(counter.total(), 1);
  EXPECT_EQ(num_fp_control_word() & 0x1F80u, 0x1900u);
  num_fp_bracket_begin();
  num_fp_bracket_end();
  EXPECT_EQ(counter.total(), 1);
}

TEST(NumBlas, BracketLeavesVirtualTrapWordAndHardwareMasked) {
  FpRaiseCounter counter;
  const double x[] = {1e200, 1e200};
  EXPECT_EQ(num_ddot(x, x, 2), kInf);
  EXPECT_EQ(counter.overflow(), 1);
  EXPECT_EQ(num_fp_control_word() & 0x1F80u, 0x1900u);
  EXPECT_EQ(num_fp_control_word() & 0x0008u, 0x0008u);  // the flags are kept
  EXPECT_EQ(_mm_getcsr() & 0x1F80u, 0x1F80u);
  // The "trapping" state is virtual: these run on.
  volatile double one = 1.0, zero = 0.0;
  EXPECT_EQ(one / zero, kInf);
  EXPECT_EQ(std::log(static_cast<double>(zero)), -kInf);
  EXPECT_EQ(counter.total(), 1);

  // n = 0 touches neither word and raises nothing.
  _mm_setcsr(0x1F80u | 0x0020u);
  const uint32_t before = num_fp_control_word();
  EXPECT_EQ(num_ddot(x, x, 0), 0.0);
  EXPECT_EQ(_mm_getcsr(), 0x1F80u | 0x0020u);
  EXPECT_EQ(num_fp_control_word(), before);
  EXPECT_EQ(counter.total(), 1);
}

}  // namespace
