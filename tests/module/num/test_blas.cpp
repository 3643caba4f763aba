// BLAS wrappers: results, the shortcuts that bypass the BLAS, and the
// floating-point bracket (one raise, virtual trapping word, hardware masked).
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <functional>
#include <random>
#include <vector>

#include "num/num_blas.h"
#include "num/num_blas_inner.h"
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

// The inline loops of short vectors sum in the BLAS's own order: the same
// bits as the BLAS itself, for every length up to the threshold and past it,
// unit, long and negative strides.
TEST(NumBlas, InlineFormsGiveTheBlasBits) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> x(4 * (kNumInlineMax + 4)), y(x.size());
  for (double& v : x) v = u(gen) * 1e3;
  for (double& v : y) v = u(gen);
  const int32_t strides[][2] = {{1, 1}, {2, 1}, {1, -3}, {-2, 2}, {3, 0}};
  for (int32_t n = 1; n <= kNumInlineMax + 2; ++n) {
    for (const auto& st : strides) {
      int32_t nn = n, incx = st[0], incy = st[1];
      SCOPED_TRACE(testing::Message() << "n " << n << " strides " << incx << "," << incy);
      EXPECT_EQ(std::bit_cast<uint64_t>(num_ddot_strided_inner(x.data(), incx, y.data(), incy, n)),
                std::bit_cast<uint64_t>(ddot_(&nn, x.data(), &incx, y.data(), &incy)));
      if (incy != 0) {
        std::vector<double> mine = y, blas = y;
        const double a = u(gen);
        num_daxpy_strided_inner(mine.data(), incy, x.data(), incx, n, a);
        daxpy_(&nn, &a, x.data(), &incx, blas.data(), &incy);
        EXPECT_EQ(mine, blas);
        if (incx == 1 && incy == 1) {
          // Into a third vector: the same bits as the BLAS's update in place.
          std::vector<double> into(y.size(), -7.0);
          num_daxpy_into_inner(into.data(), y.data(), x.data(), n, a);
          EXPECT_TRUE(std::equal(into.begin(), into.begin() + n, blas.begin()));
        }
      }
      EXPECT_EQ(std::bit_cast<uint64_t>(num_dasum_inner(x.data(), incx, n)),
                std::bit_cast<uint64_t>(dasum_(&nn, x.data(), &incx)));
    }
  }
}

// A bracketed call inside an open bracket leaves the word alone and raises
// nothing; the outermost end raises once for everything inside.
TEST(NumBlas, BracketsNest) {
  FpRaiseCounter counter;
  const double big[] = {1e200, 1e200, 1e200};
  const double inf_zero[] = {kInf, 0, 1};
  const double zero_inf[] = {0, kInf, 1};
  num_fp_bracket_begin();
  num_fp_bracket_begin();
  EXPECT_TRUE(std::isnan(num_ddot(inf_zero, zero_inf, 3)));  // invalid
  num_fp_bracket_end();
  EXPECT_EQ(num_ddot(big, big, 3), kInf);  // overflow
  double packed[6] = {};
  num_packed_add_vvt(big, 3, 1.0, packed);
  EXPECT_EQ(counter.total(), 0);
  EXPECT_NE(_mm_getcsr() & 0x0009u, 0u);  // nothing cleared the flags
  num_fp_bracket_end();
  EXPECT_EQ(counter.overflow(), 1);
  EXPECT_EQ(counter.total(), 1);
  EXPECT_EQ(num_fp_control_word() & 0x0009u, 0x0009u);
  // Closed: the next call brackets itself again.
  EXPECT_EQ(num_ddot(big, big, 3), kInf);
  EXPECT_EQ(counter.overflow(), 2);
  num_fp_bracket_end();  // an end without a begin changes nothing
  EXPECT_EQ(counter.total(), 2);
}

// What a pass of choice sets does with the kernels (utilities by dot
// products, scaled ones by the division kernel, a weighted mean, deviations
// and one packed rank-one update per row), once with a bracket around every
// call and once with one bracket around the pass and the inner forms: the
// same results to the bit, the same exception, raised once, and the same
// trapping state.
struct MiniPass {
  std::vector<double> utilities, mean, packed;
};

std::vector<uint32_t>* raised_log = nullptr;
void log_raise(uint32_t code) { raised_log->push_back(code); }

MiniPass run_mini_pass(const std::vector<std::vector<double>>& sets, const double* b, const double* scales,
                       bool per_call) {
  constexpr int32_t k = 3;
  MiniPass r;
  r.mean.assign(k, 0.0);
  r.packed.assign(k * (k + 1) / 2, 0.0);
  // A kernel of the module's own under the per-call scheme gets a bracket
  // of its own too.
  auto call = [&](const std::function<void()>& f) {
    if (per_call) num_fp_bracket_begin();
    f();
    if (per_call) num_fp_bracket_end();
  };
  if (!per_call) num_fp_bracket_begin();
  for (const std::vector<double>& set : sets) {
    const int32_t rows = static_cast<int32_t>(set.size()) / k;
    for (int32_t j = 0; j < rows; ++j) {
      const double* x = set.data() + j * k;
      double v = 0;
      if (scales) call([&] { v = num_dot_div(k, x, b, scales); });
      else v = per_call ? num_ddot(x, b, k) : num_ddot_inner(x, b, k);
      r.utilities.push_back(v);
      const double w = 1.0 / rows;
      if (per_call) num_daxpy(r.mean.data(), x, k, w);
      else num_daxpy_inner(r.mean.data(), x, k, w);
    }
    for (int32_t j = 0; j < rows; ++j) {
      double d[k];
      if (per_call) num_daxpy_into(d, set.data() + j * k, r.mean.data(), k, -1.0);
      else num_daxpy_into_inner(d, set.data() + j * k, r.mean.data(), k, -1.0);
      if (per_call) num_packed_add_vvt(d, k, -0.5, r.packed.data());
      else num_packed_add_vvt_inner(d, k, -0.5, r.packed.data());
    }
    num_fill(0.0, r.mean.data(), k);
  }
  if (!per_call) num_fp_bracket_end();
  return r;
}

TEST(NumBlas, OneBracketPerPassMatchesTheBracketPerCall) {
  const double b[] = {0.5, -1.0, 2.0};
  const double scales[] = {1.0, 0.0, 0.0};
  const std::vector<double> clean = {1, 2, 3, 0.5, -1, 0.25};
  const std::vector<double> huge = {1e300, 1e300, 1e300, 1, 1, 1};
  struct Case {
    const char* what;
    std::vector<std::vector<double>> sets;
    const double* scales;
    uint32_t raised;  // 0: nothing
  };
  const Case cases[] = {
      {"clean pass", {clean, clean, clean, clean}, nullptr, 0},
      {"3rd set overflows", {clean, clean, huge, clean}, nullptr, kPlatFpOverflow},
      // 2/0 and 0/0 in one row of the 2nd set, an invalid again later.
      {"divide-by-zero and invalid", {clean, {1, 2, 0, 1, 1, 1}, {kInf, 0, 1, 1, 1, 1}}, scales,
       kPlatFpDivideByZero},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> per_call_codes, per_pass_codes;
    const PlatFpHandler before = plat_fp_set_handler(&log_raise);
    raised_log = &per_call_codes;
    const MiniPass per_call = run_mini_pass(c.sets, b, c.scales, true);
    const uint32_t per_call_word = num_fp_control_word();
    raised_log = &per_pass_codes;
    const MiniPass per_pass = run_mini_pass(c.sets, b, c.scales, false);
    const uint32_t per_pass_word = num_fp_control_word();
    plat_fp_set_handler(before);

    ASSERT_EQ(per_call.utilities.size(), per_pass.utilities.size());
    for (size_t i = 0; i < per_call.utilities.size(); ++i)
      EXPECT_EQ(std::bit_cast<uint64_t>(per_call.utilities[i]), std::bit_cast<uint64_t>(per_pass.utilities[i]));
    for (size_t i = 0; i < per_call.packed.size(); ++i)
      EXPECT_EQ(std::bit_cast<uint64_t>(per_call.packed[i]), std::bit_cast<uint64_t>(per_pass.packed[i])) << i;
    if (c.raised == 0) {
      EXPECT_TRUE(per_call_codes.empty());
      EXPECT_TRUE(per_pass_codes.empty());
    } else {
      // The per-call scheme may raise again for later calls; the pass raises
      // once, the kind the per-call scheme raised first.
      ASSERT_FALSE(per_call_codes.empty());
      EXPECT_EQ(per_call_codes.front(), c.raised);
      ASSERT_EQ(per_pass_codes.size(), 1u);
      EXPECT_EQ(per_pass_codes.front(), c.raised);
    }
    // The trapping state and rounding are the same; the pass's word keeps
    // the flags of the whole pass where the per-call word kept its last call's.
    EXPECT_EQ(per_pass_word & ~0x3Fu, per_call_word & ~0x3Fu);
    EXPECT_EQ(per_pass_word & 0x1F80u, 0x1900u);
    const uint32_t flag = c.raised == kPlatFpOverflow ? 0x8u : c.raised == kPlatFpDivideByZero ? 0x4u : 0u;
    EXPECT_EQ(per_pass_word & flag, flag);
  }
}

}  // namespace
