// The normal distribution: Φ, the log probabilities, the quantile and the
// chi-square tail, at fixed points, against the C library and against the
// reference table.
#include <bit>
#include <cfloat>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "host/module_globals.h"
#include "num/num_lanes.h"
#include "num/num_kernels.h"
#include "num/num_normal.h"
#include "num/num_normal_avx.h"
#include "num_test_util.h"

namespace {

// Scalar results from the normal routines are held to literal values, std::erfc and a fixture
// table. Those scalar routines then serve as the reference for the array and four-lane forms,
// which must match them bit for bit, so a change to the scalar code has to be made in the lane
// code as well. The array test also swaps the global lane table num_lanes to run each CPU path in
// turn.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(NumNormal, CdfFixedPoints) {
  EXPECT_EQ(num_normal_cdf(0.0), 0.5);
  EXPECT_LE(ulp_distance(num_normal_cdf(1.96), 0.9750021048517796), 1);
  // The true value at -40 is near 4e-350, below the smallest subnormal 5e-324, so exactly zero is
  // the correct result.
  EXPECT_EQ(num_normal_cdf(-40.0), 0.0);
  EXPECT_EQ(num_normal_cdf(1500.0), 1.0);
  EXPECT_EQ(num_normal_cdf(-1500.0), 0.0);
  // Just below the smallest normal double: the halving must round into the
  // subnormal range instead of dropping the implicit bit.
  EXPECT_LE(rel_err(num_normal_cdf(-37.53), 1.4932736297566735e-308), 1e-12);
  EXPECT_TRUE(std::isnan(num_normal_cdf(kNaN)));
  FpRaiseCounter counter;
  // The sweep crosses both saturated ends and the subnormal band just below -37.5. That band is
  // about one unit wide, so steps of 0.37 land in it.
  for (double x = -1200; x <= 1200; x += 0.37) num_normal_cdf(x);
  EXPECT_EQ(counter.total(), 0);
}

TEST(NumNormal, CdfAgreesWithLibraryErfc) {
  // The rounding of x²/2 bounds any transcription of the approximation.
  double worst = 0.0;
  // Runs from -37.5 to 9.0. Computing x from the index keeps the rounding of 0.001 from adding up
  // over 46500 steps.
  for (int i = 0; i <= 46500; ++i) {
    const double x = -37.5 + i * 0.001;
    const double want = 0.5 * std::erfc(-x / std::sqrt(2.0));
    const double err = rel_err(num_normal_cdf(x), want);
    // A rounding error in the exponent x²/2 becomes a relative error of the result, so the
    // allowance grows with it: 1e-15 at 0, but about 7e-13 at -37.5, where x²/2 is 703.
    const double bound = 1e-15 * (1.0 + x * x / 2.0);
    worst = std::max(worst, err / bound);
    if (err > bound) ADD_FAILURE() << "x = " << x << " rel err " << err;
  }
  EXPECT_LE(worst, 1.0);
}

TEST(NumNormal, LogProbabilities) {
  double log_cdf, log_sf, log_pdf;
  ASSERT_EQ(num_log_normal_probs(-6.0, &log_cdf, &log_sf, &log_pdf), 0);
  // The log of the upper tail is about minus Phi(-6), or -9.87e-10. Forming 1 - Phi first would
  // lose some seven digits, which the 1e-13 limit on log_sf does not allow.
  EXPECT_LE(rel_err(log_cdf, -20.736768949974706), 1e-14);
  EXPECT_LE(rel_err(log_sf, -9.865876455243757e-10), 1e-13);
  // The log density is -x²/2 - ln(2π)/2, here -18 - 0.9189.
  EXPECT_DOUBLE_EQ(log_pdf, -18.0 - 0.9189385332046728);
  ASSERT_EQ(num_log_normal_probs(6.0, &log_cdf, &log_sf, &log_pdf), 0);  // mirrored
  EXPECT_LE(rel_err(log_sf, -20.736768949974706), 1e-14);
  EXPECT_LE(rel_err(log_cdf, -9.865876455243757e-10), 1e-13);
  ASSERT_EQ(num_log_normal_probs(0.3, &log_cdf, &log_sf, &log_pdf), 0);  // small |x|
  EXPECT_LE(rel_err(log_cdf, std::log(0.5 * std::erfc(-0.3 / std::sqrt(2.0)))), 1e-15);
  EXPECT_LE(rel_err(log_sf, std::log(0.5 * std::erfc(0.3 / std::sqrt(2.0)))), 1e-15);
  // The marker 7.0 shows that a NaN argument returns 1 and leaves these two outputs untouched.
  log_cdf = log_sf = 7.0;
  EXPECT_EQ(num_log_normal_probs(kNaN, &log_cdf, &log_sf, &log_pdf), 1);
  EXPECT_EQ(log_cdf, 7.0);
  EXPECT_EQ(log_sf, 7.0);
}

TEST(NumNormal, QuantileFixedPoints) {
  struct Case {
    double p, z;
  };
  const Case cases[] = {
      {0.975, 1.959963984540054},   {0.01, -2.326347874040841},  {1e-15, -7.941345326170997},
      {1e-20, -9.262340089798408},  {0.25, -0.6744897501960817},
  };
  for (const Case& c : cases) {
    const double got = num_normal_quantile(c.p);
    // The absolute term keeps the limit above zero as z nears 0; at z = 1.96 the sum is about
    // 2.4e-15.
    EXPECT_LE(std::fabs(got - c.z), 1e-15 * std::fabs(c.z) + 4e-16) << c.p << " -> " << got;
  }
  // The ends give finite values instead of infinities, and they are not symmetric: p = 1 gives the
  // negated quantile of 1e-15.
  EXPECT_EQ(num_normal_quantile(0.0), -37.64030867301702);
  EXPECT_EQ(num_normal_quantile(1.0), 7.941345326170997);
  EXPECT_EQ(num_normal_quantile(0.5), 0.0);
  // The median comes back as -0.0. The sign matters because the lane tests compare bits and
  // include p = 0.5.
  EXPECT_TRUE(std::signbit(num_normal_quantile(0.5)));
  for (double bad : {kNaN, -0.1, 1.5, -1e-300}) EXPECT_TRUE(is_ordinary_missing(num_normal_quantile(bad))) << bad;
}

TEST(NumNormal, QuantileAgreesWithReferenceTable) {
  const auto rows = read_fixture("normal_quantile.csv");
  // Keeps an empty or cut-off fixture from passing with nothing compared.
  ASSERT_GT(rows.size(), 300u);
  for (const auto& r : rows) {
    const double p = to_double(r[0]);
    const double z = to_double(r[1]);
    const double got = num_normal_quantile(p);
    EXPECT_LE(std::fabs(got - z), 1e-15 * std::fabs(z) + 4e-16) << "p = " << r[0] << " got " << got;
  }
}

TEST(NumNormal, QuantileInvertsCdf) {
  // Stops at z = 0. In the upper tail Phi crowds against 1, where neighbouring doubles are too far
  // apart to recover z this closely.
  for (int i = 0; i <= 7500; ++i) {
    const double z = -37.5 + i * 0.005;
    const double back = num_normal_quantile(num_normal_cdf(z));
    EXPECT_LE(std::fabs(back - z), 5e-15 * std::max(1.0, std::fabs(z))) << "z = " << z;
  }
}

// The array form gives the scalar quantile's bits in every CPU path, over
// the central region, both tails, the cut at 0.01 and 0.99, the edges and
// invalid p, wherever a run of four lanes starts.
TEST(NumNormal, QuantileLanesSameBitsAsScalar) {
  std::vector<double> p = {0.5,   0.25, 0.75, 0.01, 0.99, std::nextafter(0.01, 1.0), std::nextafter(0.99, 0.0),
                           1e-16, 1e-17, 0.0,  1.0,  std::nextafter(1.0, 0.0), 5e-324, kNaN, -0.1, 1.5};
  std::mt19937_64 gen(20261216);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 20000; ++i) p.push_back(unit(gen));
  // Dense near the cuts, so mixed groups of lanes occur.
  for (int i = -200; i <= 200; ++i) p.push_back(0.01 + i * 1e-5), p.push_back(0.99 + i * 1e-5);
  for (int i = 1; i <= 2000; ++i) p.push_back(i / 2001.0);
  std::vector<double> want(p.size());
  // The reference is computed once, and both feature sets are compared with it.
  for (size_t i = 0; i < p.size(); ++i) want[i] = num_normal_quantile(p[i]);
  // num_lanes is shared by the whole program, so it is copied here to be put back after the loop.
  const LaneTable saved = num_lanes;
  for (uint32_t features : {0u, kHostCpuAvx}) {
    if (features != 0 && !__builtin_cpu_supports("avx")) continue;
    num_lanes_fill(features);
    // The list has 22818 entries, so these starts leave 2, 1 and 3 values after the last full
    // group of four.
    for (size_t start : {size_t{0}, size_t{1}, size_t{3}}) {
      std::vector<double> z(p.size(), -1.0);
      num_normal_quantile_lanes(p.data() + start, z.data() + start, static_cast<int64_t>(p.size() - start));
      for (size_t i = start; i < p.size(); ++i) {
        // Comparing bits lets a missing value equal itself and tells -0.0 from 0.0.
        ASSERT_EQ(std::bit_cast<uint64_t>(z[i]), std::bit_cast<uint64_t>(want[i]))
            << "p " << p[i] << ", features " << features << ", start " << start;
      }
    }
    // Output over input must work too, so a group has to be read before its results are stored.
    std::vector<double> in_place(p);
    num_normal_quantile_lanes(in_place.data(), in_place.data(), static_cast<int64_t>(p.size()));
    for (size_t i = 0; i < p.size(); ++i) ASSERT_EQ(std::bit_cast<uint64_t>(in_place[i]), std::bit_cast<uint64_t>(want[i]));
  }
  num_lanes = saved;
}

TEST(NumNormal, ChiSquareUpperTail) {
  // Each row is a 5% point and its degrees of freedom. With 2 degrees the tail is exp(-x/2), and
  // exp(-2.9957) = 0.05.
  const double cases[][2] = {{3.841458820694124, 1}, {5.991464547107979, 2}, {7.814727903251178, 3}};
  for (const auto& c : cases) {
    EXPECT_NEAR(num_chisq_upper(c[0], static_cast<int32_t>(c[1])), 0.05, 1e-15) << c[1];
  }
  EXPECT_EQ(num_chisq_upper(0.0, 4), 1.0);
  EXPECT_TRUE(is_ordinary_missing(num_chisq_upper(-1.0, 3)));
  EXPECT_TRUE(is_ordinary_missing(num_chisq_upper(kNaN, 3)));
}

}  // namespace

namespace {

// The four-lane forms of Phi and its quantile give the scalar routines'
// bits everywhere: across every branch, at the branch edges, in the tails
// the lanes hand back to the scalar routines, and at the invalid inputs.
TEST(NumNormal, LaneFormsGiveTheScalarBits) {
  if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "no AVX on this CPU";
  std::mt19937_64 gen(17);
  std::uniform_real_distribution<double> wide(-40.0, 40.0), unit(0.0, 1.0);
  std::vector<double> x = {0.0,   -0.0,  0.66291,  -0.66291, 0.6629126073623883, 5.656854249492381, -5.656854249492381,
                           36.77, -36.77, -37.53,  -38.6,    1500.0,             -1500.0,           kNaN,
                           DBL_MAX, -DBL_MAX, 1e-300, -1e-300};
  std::vector<double> p = {0.5, 0.5 + 1e-16, 0.01, 0.01 + 1e-17, 0.99, 1e-16, 1e-16 * (1 - 1e-16), 1e-300, 0.0,
                           1.0, 1.0 - 1e-16, -0.1, 1.1, kNaN, 5e-324};
  for (int i = 0; i < 40000; ++i) {
    // Odd i draws from -40 to 40. Even i gives magnitudes shrinking towards 2^-68, negative when i
    // is a multiple of 4.
    x.push_back(i % 2 ? wide(gen) : std::ldexp(unit(gen), -(i % 70)) * (i % 4 ? 1 : -1));
    const double q = std::ldexp(unit(gen), -(i % 60));
    // Every third p lies near 1. At i = 57, q is below 2^-57 and 1 - q rounds to exactly 1.
    p.push_back(i % 3 ? q : 1.0 - q);
  }
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  // Only full groups of four are run, so the last two random values are left out; the hand-picked
  // ones come first and are all covered.
  for (size_t i = 0; i + 4 <= x.size(); i += 4) {
    double out[4];
    num_normal_cdf_avx(&x[i], out);
    for (int l = 0; l < 4; ++l) ASSERT_TRUE(same(out[l], num_normal_cdf(x[i + l]))) << x[i + l];
  }
  for (size_t i = 0; i + 4 <= p.size(); i += 4) {
    double out[4];
    num_normal_quantile_avx(&p[i], out);
    for (int l = 0; l < 4; ++l) ASSERT_TRUE(same(out[l], num_normal_quantile(p[i + l]))) << p[i + l];
  }
}

}  // namespace
