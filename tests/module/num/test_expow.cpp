// The exponential and the power functions: fixed points, limits, the raise
// above the overflow limit, and agreement with the C library.
#include <bit>
#include <cfloat>
#include <limits>
#include <random>
#include <vector>

#include "host/module_globals.h"
#include "num/num_lanes.h"
#include "num/num_blas.h"
#include "num/num_expow.h"
#include "num/num_kernels.h"
#include "num/num_limits.h"
#include "num_test_util.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(NumExp, FixedPointsAndLimits) {
  FpRaiseCounter counter;
  EXPECT_EQ(num_exp(0.0), 1.0);
  EXPECT_EQ(num_exp(1e-21), 1.0);
  EXPECT_EQ(num_exp(-1e-21), 1.0);
  EXPECT_EQ(num_exp(-708.4), 0.0);
  EXPECT_EQ(num_exp(-1e300), 0.0);
  EXPECT_LE(rel_err(num_exp(-708.39), 2.2394014988804678e-308), 1e-13);
  EXPECT_LE(ulp_distance(num_exp(1.0), 2.718281828459045), 2);
  EXPECT_TRUE(std::isnan(num_exp(kNaN)));
  EXPECT_TRUE(is_ordinary_missing(num_exp(num_missing())));
  EXPECT_EQ(counter.total(), 0);
  EXPECT_EQ(num_exp(709.7827128934), kInf);
  EXPECT_EQ(counter.overflow(), 1);
  EXPECT_EQ(num_exp(1e300), kInf);  // no conversion of a huge x to an int
  EXPECT_EQ(num_exp(kInf), kInf);
  EXPECT_EQ(counter.overflow(), 3);
  // Between ln DBL_MAX and the raise limit the formula itself overflows.
  EXPECT_LE(rel_err(num_exp(709.78), std::exp(709.78)), 2e-13);
  EXPECT_EQ(num_exp(kNumExpRaiseLimit), kInf);
  EXPECT_EQ(counter.total(), 3);
}

TEST(NumExp, AgreesWithLibraryOverTheRange) {
  // The one-constant reduction lets the error grow with |x|.
  const int points = 200000;
  const double lo = -708.39, hi = 709.78;
  double worst = 0.0;
  for (int i = 0; i <= points; ++i) {
    const double x = lo + (hi - lo) * i / points;
    const double err = rel_err(num_exp(x), std::exp(x));
    const double bound = 1e-15 + 1.5e-16 * std::fabs(x);
    worst = std::max(worst, err / bound);
    if (err > bound) ADD_FAILURE() << "x = " << x << " rel err " << err;
  }
  EXPECT_LE(worst, 1.0);
}

TEST(NumPowStatus, Rules) {
  struct Case {
    double x, y;
    double want;  // NaN: the missing value
    int32_t status;
  };
  const Case cases[] = {
      {0, -1, kNaN, 3},        {-8, 1.0 / 3, kNaN, 2},  {-2, 3, -8, 0},       {10, 400, kNaN, 1},
      {2, -2000, 0, 0},        {-1, 3, -1, 0},          {0, 0, kNaN, 3},      {0, 2.5, 0, 0},
      {-3, 1, -3, 0},          {5, 0, 1, 0},            {-1, 4, 1, 0},        {1, 1e300, 1, 0},
      {-2, 1e10, kNaN, 2},     {2, 1e200, kNaN, 1},     {0.5, 1e200, 0, 0},   {2, -kInf, 0, 0},
      {-2, -3, -0.125, 0},     {3, 4, 81, 0},           {kNaN, 2, kNaN, 2},   {2, kNaN, kNaN, 2},
      {kInf, 2, kNaN, 1},      {1.5, 2000.5, kNaN, 1},
  };
  for (const Case& c : cases) {
    int32_t status = -1;
    const double got = num_pow_status(c.x, c.y, &status);
    EXPECT_EQ(status, c.status) << c.x << " ^ " << c.y;
    if (std::isnan(c.want)) {
      EXPECT_TRUE(is_ordinary_missing(got)) << c.x << " ^ " << c.y;
    } else {
      EXPECT_EQ(got, c.want) << c.x << " ^ " << c.y;
    }
  }
  int32_t status = -1;
  EXPECT_EQ(num_pow_status(2, 0.5, &status), std::sqrt(2.0));
  EXPECT_EQ(status, 0);
}

TEST(NumPow, AgreesWithLibraryOnNonIntegralExponents) {
  int checked = 0;
  for (int ia = 0; ia <= 60; ++ia) {
    const double a = std::pow(10.0, -3.0 + ia * 0.1) * (1.0 + 1e-3 * ia);
    for (int ib = -400; ib <= 400; ++ib) {
      const double b = ib * 0.1237 + 0.0013;
      const double want = std::pow(a, b);
      const double got = num_pow(a, b);
      if (want > DBL_MAX) {
        EXPECT_TRUE(is_ordinary_missing(got)) << a << " ^ " << b;
      } else if (want >= DBL_MIN) {
        EXPECT_LE(ulp_distance(got, want), 1) << a << " ^ " << b;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 40000);
  // Integral exponents by squaring, huge ones through the exponential.
  EXPECT_EQ(num_pow(3.0, 5.0), 243.0);
  EXPECT_EQ(num_pow(2.0, -3.0), 0.125);
  EXPECT_EQ(num_pow(1.0 + 1e-12, 3e12), num_exp(3e12 * std::log(1.0 + 1e-12)));
  EXPECT_EQ(num_pow(0.5, 1e12), 0.0);
  FpRaiseCounter counter;
  EXPECT_EQ(num_pow(2.0, 1e12), DBL_MAX);
  EXPECT_EQ(counter.overflow(), 1);
  EXPECT_EQ(num_pow(1e-300, 1.5), 0.0);
  EXPECT_TRUE(is_ordinary_missing(num_pow(-2.0, 0.5)));
}

}  // namespace

// The array form gives num_exp's bits lane by lane on either path, across
// the range, at the vector path's edges, the limits and for NaN, and never
// raises; the count is the lanes at or above ln DBL_MAX or NaN.
TEST(NumExpLanes, SameBitsAsTheScalarRoutine) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> wide(-720.0, 720.0);
  std::uniform_real_distribution<double> narrow(-3.0, 3.0);
  std::vector<double> x;
  for (int i = 0; i < 20000; ++i) x.push_back(i % 2 ? wide(gen) : narrow(gen));
  const double edges[] = {0.0, -0.0, 2.710505e-20, -2.710505e-20, 1e-20, 700.0, -700.0, std::nextafter(700.0, 701.0),
                          kNumExpZeroLimit, std::nextafter(kNumExpZeroLimit, -800.0), kNumLogDblMax,
                          std::nextafter(kNumLogDblMax, 0.0), 709.9, -1e300, 1e300,
                          std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
  for (double e : edges) x.push_back(e);
  for (int tail = 0; tail < 4; ++tail) x.push_back(narrow(gen));
  int64_t want_bad = 0;
  std::vector<double> want(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    const bool below = x[i] < kNumLogDblMax;
    want_bad += below ? 0 : 1;
    want[i] = below ? num_exp(x[i]) : 0.0;
  }
  const LaneTable saved = num_lanes;
  // The AVX-512 path hands its tail to the AVX one, as the CPU's word does.
  for (uint32_t features : {0u, kHostCpuAvx, kHostCpuAvx | kHostCpuAvx512}) {
    if ((features & kHostCpuAvx) && !__builtin_cpu_supports("avx")) continue;
    if ((features & kHostCpuAvx512) && !__builtin_cpu_supports("avx512f")) {
      num_lanes = saved;
      GTEST_SKIP() << "no AVX-512F here: its path is untested";
    }
    num_lanes_fill(features);
    for (size_t start : {size_t{0}, size_t{1}, size_t{3}}) {
      std::vector<double> out(x.size(), -1.0);
      const int64_t n = static_cast<int64_t>(x.size() - start);
      int64_t bad = num_exp_lanes(x.data() + start, out.data() + start, n);
      int64_t expect = 0;
      for (size_t i = start; i < x.size(); ++i) expect += x[i] < kNumLogDblMax ? 0 : 1;
      EXPECT_EQ(bad, expect) << features;
      for (size_t i = start; i < x.size(); ++i) {
        ASSERT_EQ(std::bit_cast<uint64_t>(out[i]), std::bit_cast<uint64_t>(want[i]))
            << "x " << x[i] << ", features " << features;
      }
    }
    std::vector<double> in_place(x);
    EXPECT_EQ(num_exp_lanes(in_place.data(), in_place.data(), static_cast<int64_t>(x.size())), want_bad);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(std::bit_cast<uint64_t>(in_place[i]), std::bit_cast<uint64_t>(want[i]));
  }
  num_lanes = saved;
}

namespace {

// Keeps a value the compiler would otherwise drop.
volatile double kept_value;
void keep_value(double v) { kept_value = v; }

}  // namespace

// The guarded array form gives num_guarded_exp's bits on either path for a
// table of arguments: the guards and the limits on both sides, the lane
// form's edges, the tiny-argument cut, zeros and subnormals, NaN, the
// missing value and the infinities, and -745 to 710 in steps; on the
// generic, AVX and AVX-512 paths, for lengths around the blocks and their
// masked tails, at offsets and in place. Inside one bracket it raises what
// the scalar loop raises.
TEST(NumGuardedExpLanes, SameBitsAndRaisesAsTheScalarRoutine) {
  const double table[] = {0.0, -0.0, 1e-310, -1e-310, 1e-300, kNumExpTiny, -kNumExpTiny,
                          std::nextafter(kNumExpTiny, 0.0), -std::nextafter(kNumExpTiny, 0.0), 700.0, -700.0,
                          std::nextafter(700.0, 701.0), std::nextafter(-700.0, -701.0), kNumLogDblMax,
                          std::nextafter(kNumLogDblMax, 0.0), std::nextafter(kNumLogDblMax, 800.0),
                          kNumExpRaiseLimit, 709.9, 1e300, kNumExpZeroLimit, std::nextafter(kNumExpZeroLimit, 0.0),
                          std::nextafter(kNumExpZeroLimit, -800.0), -708.39, -1e300, kNaN, -kNaN, num_missing(),
                          kInf, -kInf};
  std::vector<double> x(std::begin(table), std::end(table));
  for (double v = -745.0; v <= 710.0; v += 0.37) x.push_back(v);
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> set_gap(-40.0, 0.0);
  for (int i = 0; i < 4000; ++i) x.push_back(i % 5 == 0 ? 0.0 : set_gap(gen));  // a set's shifted utilities
  std::vector<double> want(x.size());
  for (size_t i = 0; i < x.size(); ++i) want[i] = num_guarded_exp(x[i]);
  // The exceptions a call raises inside a bracket of its own.
  auto raises = [](auto call) {
    FpRaiseCounter counter;
    {
      const NumFpBracket bracket;
      call();
    }
    return counter.total();
  };
  const LaneTable saved = num_lanes;
  for (uint32_t features : {0u, kHostCpuAvx, kHostCpuAvx | kHostCpuAvx512}) {
    if ((features & kHostCpuAvx) && !__builtin_cpu_supports("avx")) continue;
    if ((features & kHostCpuAvx512) && !__builtin_cpu_supports("avx512f")) continue;
    num_lanes_fill(features);
    SCOPED_TRACE(features);
    for (size_t start = 0; start < 8; ++start) {
      for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}, size_t{7}, size_t{8},
                       size_t{9}, size_t{13}, size_t{17}, x.size() - start}) {
        std::vector<double> out(x.size(), -1.0);
        const int lanes = raises([&] { num_guarded_exp_lanes(x.data() + start, out.data() + start, static_cast<int64_t>(n)); });
        const int scalar = raises([&] {
          for (size_t i = start; i < start + n; ++i) keep_value(num_guarded_exp(x[i]));
        });
        EXPECT_EQ(lanes, scalar) << "start " << start << ", n " << n;
        for (size_t i = 0; i < out.size(); ++i) {
          const bool inside = i >= start && i < start + n;
          ASSERT_EQ(std::bit_cast<uint64_t>(out[i]), std::bit_cast<uint64_t>(inside ? want[i] : -1.0))
              << "x " << x[i] << ", start " << start << ", n " << n;
        }
      }
    }
    std::vector<double> in_place(x);
    num_guarded_exp_lanes(in_place.data(), in_place.data(), static_cast<int64_t>(x.size()));
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(std::bit_cast<uint64_t>(in_place[i]), std::bit_cast<uint64_t>(want[i]));
  }
  num_lanes = saved;
}
