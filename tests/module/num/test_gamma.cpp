// Log gamma, the incomplete gamma function, the Mills ratio and log1p: fixed
// points, closed forms and the reference tables.
#include <cfloat>
#include <limits>

#include "num/num_gamma.h"
#include "num_test_util.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kSqrtPi = 1.7724538509055160273;

TEST(NumLgamma, FixedPointsAndHalfIntegers) {
  EXPECT_LE(ulp_distance(num_lgamma(0.5), std::log(kSqrtPi)), 1);
  EXPECT_LE(ulp_distance(num_lgamma(2.5), std::log(3 * kSqrtPi / 4)), 1);
  EXPECT_EQ(num_lgamma(1.0), 0.0);
  EXPECT_EQ(num_lgamma(2.0), 0.0);
  EXPECT_EQ(num_lgamma(0.0), -99.0);
  EXPECT_EQ(num_lgamma(-3.5), -99.0);
  EXPECT_EQ(num_lgamma(2.225073858507202e-308), -99.0);
  EXPECT_EQ(num_lgamma(kInf), kInf);
  EXPECT_TRUE(std::isnan(num_lgamma(kNaN)));
}

TEST(NumLgamma, AgreesWithReferenceAndLibrary) {
  const auto rows = read_fixture("lgamma.csv");
  ASSERT_GT(rows.size(), 400u);
  for (const auto& r : rows) {
    const double x = to_double(r[0]);
    const double want = to_double(r[1]);
    EXPECT_LE(std::fabs(num_lgamma(x) - want), 1e-15 * std::max(1.0, std::fabs(want))) << "x = " << r[0];
  }
  for (int i = 1; i < 30000; ++i) {
    const double x = i * 0.001;
    const double want = std::lgamma(x);
    EXPECT_LE(std::fabs(num_lgamma(x) - want), 2e-15 * std::max(1.0, std::fabs(want))) << "x = " << x;
  }
}

TEST(NumGammaHelpers, Log1pAndMills) {
  EXPECT_LE(ulp_distance(num_log1p(1e-10), 9.9999999995e-11), 1);
  EXPECT_EQ(num_log1p(0.5), std::log(1.5));
  EXPECT_LE(rel_err(num_log1p(-0.02), std::log1p(-0.02)), 2e-16);
  EXPECT_EQ(num_log1p(0.0), 0.0);

  double ratio = 0;
  int32_t steps = 0;
  EXPECT_EQ(num_mills_fraction(5.0, &ratio, &steps), 0);
  EXPECT_EQ(steps, 23);
  EXPECT_LE(rel_err(ratio, 0.19280810471531576), 1e-15);
  EXPECT_EQ(num_mills_ratio(5.0, &ratio), 0);
  EXPECT_LE(rel_err(ratio, 0.19280810471531576), 1e-15);
  EXPECT_EQ(num_mills_ratio(-20.0, &ratio), 0);  // e^200·√(2π), no Φ factor
  EXPECT_LE(rel_err(ratio, 1.8112830158925916e87), 2e-14);
  EXPECT_EQ(num_mills_ratio(1.0, &ratio), 0);
  EXPECT_LE(rel_err(ratio, 0.6556795424187985), 1e-14);
  EXPECT_EQ(num_mills_ratio(kNaN, &ratio), 1);
}

struct Tails {
  int32_t rc;
  double p, q, density;
};

Tails incgamma(double x, double s) {
  Tails t{};
  t.rc = num_incgamma(x, s, &t.p, &t.q, &t.density);
  return t;
}

TEST(NumIncgamma, FixedPointsAndArguments) {
  struct Case {
    double x, s;
    int32_t rc;
    double p, q, density;
  };
  const Case cases[] = {
      {0, 1, 0, 0, 1, 1},       {0, 2.5, 0, 0, 1, 0},  {3, 0, 0, 1, 0, 0},    {-1, 2, 1, -2, -2, 0},
      {1, -0.5, 1, -2, -2, 0},  {kNaN, 2, 1, -2, -2, 0}, {2, kNaN, 1, -2, -2, 0}, {2, kInf, 1, -2, -2, 0},
      {kInf, 3, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const Tails t = incgamma(c.x, c.s);
    EXPECT_EQ(t.rc, c.rc) << c.x << ", " << c.s;
    EXPECT_EQ(t.p, c.p) << c.x << ", " << c.s;
    EXPECT_EQ(t.q, c.q) << c.x << ", " << c.s;
    EXPECT_EQ(t.density, c.density) << c.x << ", " << c.s;
  }
  Tails t = incgamma(4, 0.5);
  EXPECT_LE(rel_err(t.q, 0.004677734981047266), 1e-14);
  t = incgamma(2, 3);
  EXPECT_NEAR(t.q, 0.6766764161830636, 2e-16);
  EXPECT_NEAR(t.density, 0.2706705664732254, 2e-16);
  EXPECT_EQ(t.q, 1 - t.p);  // the lower tail is formed first for x <= s
  // The uniform asymptotic form of very large shapes.
  t = incgamma(2e9, 2e9);
  EXPECT_EQ(t.rc, 0);
  EXPECT_LE(rel_err(t.q, 0.4999970264598064), 1e-14);
  // Known limit of the 2000-term series: reported, never a wrong value.
  t = incgamma(1e6, 1e6);
  EXPECT_EQ(t.rc, 1);
  EXPECT_EQ(t.p, -2.0);
}

// Q(n, x) = e^(−x)·Σ_{k<n} x^k/k! and P(n, x) = e^(−x)·Σ_{k>=n} x^k/k!.
TEST(NumIncgamma, IntegerShapesAgainstPoissonSums) {
  for (int n = 1; n <= 20; ++n) {
    for (double x : {0.01, 0.1, 0.5, 1.0, 2.0, 3.7, 7.0, 12.0, 20.0, 35.0, 60.0}) {
      long double term = std::exp(-static_cast<long double>(x));
      long double below = 0, above = 0;
      for (int k = 0; k < 400; ++k) {
        (k < n ? below : above) += term;
        term *= static_cast<long double>(x) / (k + 1);
      }
      const Tails t = incgamma(x, n);
      ASSERT_EQ(t.rc, 0);
      const double tol = (10 + n) * 1e-15;
      if (below <= above) {
        EXPECT_LE(rel_err(t.q, static_cast<double>(below)), tol) << "n " << n << " x " << x;
      } else {
        EXPECT_LE(rel_err(t.p, static_cast<double>(above)), tol) << "n " << n << " x " << x;
      }
    }
  }
}

TEST(NumIncgamma, ShapeShiftAgainstErfc) {
  // Q(½, x) = erfc √x; the shift to shape 3/2 subtracts nearly equal terms.
  for (int i = 0; i <= 2000; ++i) {
    const double x = 1e-3 * std::pow(5e4, i / 2000.0);
    const Tails t = incgamma(x, 0.5);
    ASSERT_EQ(t.rc, 0);
    EXPECT_LE(rel_err(t.q, std::erfc(std::sqrt(x))), (1 + 2 * x) * 2e-14) << "x = " << x;
  }
}

TEST(NumIncgamma, AgreesWithReferenceTable) {
  const auto rows = read_fixture("incgamma.csv");
  ASSERT_GT(rows.size(), 400u);
  int failures = 0;
  for (const auto& r : rows) {
    const double s = to_double(r[0]);
    const double x = to_double(r[1]);
    const bool p_smaller = r[2] == "P";
    const double want = to_double(r[3]);
    const double want_density = to_double(r[4]);
    const Tails t = incgamma(x, s);
    if (t.rc != 0) {
      // Only the known limit of the series: large shapes, x near s.
      ++failures;
      EXPECT_GT(s, 2e4) << r[0] << ", " << r[1];
      EXPECT_LT(std::fabs(x / s - 1), 0.1) << r[0] << ", " << r[1];
      continue;
    }
    // Away from x = s (s >= 10) the log density is a sum of terms of size
    // s·ln s; their rounding, a few units of DBL_EPSILON of that size, is
    // the error of both the density and the tail.
    double log_terms = 0.0;
    if (s >= 10 && std::fabs(x / s - 1) > 0.3) {
      log_terms = 2 * DBL_EPSILON * (std::fabs(std::lgamma(s)) + std::fabs((s - 1) * std::log(x)) + x);
    }
    const double got = p_smaller ? t.p : t.q;
    if (want < 1e-290) {
      EXPECT_LT(got, 1e-280) << r[0] << ", " << r[1];
    } else {
      EXPECT_LE(rel_err(got, want), (10 + s) * 1e-15 + log_terms) << r[0] << ", " << r[1] << " got " << got;
    }
    if (want_density < 1e-290) {
      EXPECT_LT(t.density, 1e-280) << r[0] << ", " << r[1];
    } else {
      EXPECT_LE(rel_err(t.density, want_density), (10 + 2 * s) * 1e-15 + log_terms) << r[0] << ", " << r[1];
    }
  }
  EXPECT_LE(failures, 6);
}

}  // namespace
