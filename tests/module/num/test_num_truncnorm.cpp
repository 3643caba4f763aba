// Truncated-normal draws: the three sources of the uniform, the bounds and
// the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "num/num_kernels.h"
#include "num/num_normal.h"
#include "num/num_truncnorm.h"

namespace {

// Each test makes one truncated-normal draw through a helper and looks at the return code, the
// probability p, the uniform u and the draw z. The kind selects where u comes from: the argument
// itself for kind 0, a seed in the state that moves on, or a Halton index in the state that stays
// put. The uniform is then spread between Phi of the two standardised bounds, and the quantile of
// that p is scaled back to z.
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Draw {
  int32_t rc;
  double p = -9, u = -9, z = -9;
};

Draw draw(int32_t kind, double* state, uint32_t base, double u, double mu, double sigma, double lower,
          double upper) {
  // rc starts at 0 while p, u and z start at -9, so an output that was never written can be
  // recognised.
  Draw d{};
  d.rc = num_truncnorm_draw(kind, state, base, u, mu, sigma, lower, upper, &d.p, &d.u, &d.z);
  return d;
}

TEST(NumTruncnorm, GivenUniformOverTheLowerHalf) {
  double state = 0;
  // The bounds have Phi 0 and 0.5, so p = 0 + 0.5 * 0.5 = 0.25 and z is the lower quartile,
  // checked to one ulp.
  const Draw d = draw(0, &state, 0, 0.5, 0, 1, -1.7976931348623157e308, 0);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.p, 0.25);
  EXPECT_EQ(d.u, 0.5);
  const double quartile = -0.6744897501960817;
  EXPECT_NEAR(d.z, quartile, std::nextafter(quartile, 0.0) - quartile);
}

TEST(NumTruncnorm, UniformFromTheSeedInTheState) {
  double state = 1.0;
  // The u argument of -5 is no valid uniform, so success shows it is ignored. The new state over
  // 2^31 - 1 is the uniform: 397204094 / 2147483647 = 0.18496.
  const Draw d = draw(kNumDrawUniform, &state, 0, -5, 0, 1, -kInf, kInf);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.u, 0.18496256982207418);
  EXPECT_EQ(d.p, d.u);
  EXPECT_EQ(state, 397204094.0);
  EXPECT_EQ(d.z, num_normal_quantile(d.u));
}

TEST(NumTruncnorm, HaltonCoordinateLeavesTheIndex) {
  double state = 11;
  const Draw d = draw(kNumDrawHalton, &state, 2, -5, 0, 1, -kInf, kInf);
  ASSERT_EQ(d.rc, 0);
  // Index 11 is 1011 in binary; mirrored about the point it reads 0.1101, or 13/16.
  EXPECT_EQ(d.u, 0.8125);
  EXPECT_EQ(state, 11.0);
  // The first default draw.
  EXPECT_NEAR(d.z, 0.887146559018876, 1e-15);
}

TEST(NumTruncnorm, InteriorInterval) {
  double state = 0;
  const Draw d = draw(0, &state, 0, 0.3, 2, 3, 1, 4);
  ASSERT_EQ(d.rc, 0);
  // With mu 2 and sigma 3 the bounds 1 and 4 standardise to -1/3 and 2/3.
  const double fa = num_normal_cdf(-1.0 / 3.0);
  const double fb = num_normal_cdf(2.0 / 3.0);
  EXPECT_NEAR(d.z, 2 + 3 * num_normal_quantile(fa + 0.3 * (fb - fa)), 1e-14);
  EXPECT_GE(d.z, 1.0);
  EXPECT_LE(d.z, 4.0);
}

// Both bounds in the saturated upper tail: Phi(a) = Phi(b) = 1, and the
// quantile of 1 lies far below the interval.
TEST(NumTruncnorm, SaturatedTailIsClampedIntoTheInterval) {
  for (double u : {0.0, 0.5, 1.0}) {
    double state = 0;
    const Draw d = draw(0, &state, 0, u, 0, 1, 40, kInf);
    ASSERT_EQ(d.rc, 0) << u;
    EXPECT_GE(d.z, 40.0) << u;
  }
  double state = 0;
  // The mirrored case: Phi is 0 at both bounds, and the quantile of 0, about -37.64, lies above
  // the interval and must be brought down to -45.
  const Draw d = draw(0, &state, 0, 0.5, 0, 1, -kInf, -45);
  ASSERT_EQ(d.rc, 0);
  EXPECT_LE(d.z, -45.0);
}

TEST(NumTruncnorm, RefusalsWriteNothing) {
  struct Case {
    const char* what;
    int32_t kind;
    double state;
    double u, mu, sigma, lower, upper;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"lower above upper", 0, 0, 0.5, 0, 1, 2, 1},
      {"sigma 0", 0, 0, 0.5, 0, 0, -1, 1},
      {"missing lower", 0, 0, 0.5, 0, 1, num_missing(), 1},
      {"missing upper", 0, 0, 0.5, 0, 1, -1, num_missing()},
      {"missing mu", 0, 0, 0.5, num_missing(), 1, -1, 1},
      {"seed 0", kNumDrawUniform, 0, 0.5, 0, 1, -1, 1},
      {"seed -1", kNumDrawUniform, -1, 0.5, 0, 1, -1, 1},
      {"seed 2^31", kNumDrawUniform, 2147483648.0, 0.5, 0, 1, -1, 1},
      {"seed 2^31 - 1", kNumDrawUniform, 2147483647.0, 0.5, 0, 1, -1, 1},
      {"seed not whole", kNumDrawUniform, 1.5, 0.5, 0, 1, -1, 1},
      {"seed NaN", kNumDrawUniform, nan, 0.5, 0, 1, -1, 1},
      {"Halton index -1", kNumDrawHalton, -1, 0.5, 0, 1, -1, 1},
      {"Halton index NaN", kNumDrawHalton, nan, 0.5, 0, 1, -1, 1},
      {"u NaN", 0, 0, nan, 0, 1, -1, 1},
      {"u 1.5", 0, 0, 1.5, 0, 1, -1, 1},
      {"u -0.1", 3, 0, -0.1, 0, 1, -1, 1},
  };
  for (const Case& c : cases) {
    double state = c.state;
    // Base 2 is valid, so the Halton rows can be refused only for their index.
    const Draw d = draw(c.kind, &state, 2, c.u, c.mu, c.sigma, c.lower, c.upper);
    EXPECT_EQ(d.rc, 1) << c.what;
    EXPECT_EQ(d.p, -9) << c.what;
    EXPECT_EQ(d.u, -9) << c.what;
    EXPECT_EQ(d.z, -9) << c.what;
    // NaN never equals itself, so a NaN state is mapped to 0 on both sides before comparing.
    EXPECT_EQ(std::isnan(state) ? 0 : state, std::isnan(c.state) ? 0 : c.state) << c.what;
  }
  // A base below 2 has no Halton coordinate.
  double state = 11;
  EXPECT_EQ(draw(kNumDrawHalton, &state, 1, 0.5, 0, 1, -1, 1).rc, 1);
}

}  // namespace
