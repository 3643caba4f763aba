// The GHK simulator on hand-set states: the closed form of one dimension,
// the two-dimensional sum written out, convergence to a known bivariate
// probability, infinite limits, the zero interval, the generator state, the
// failures, derivatives against central differences at fixed uniforms, and
// the in-place quantile slope.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "core/model_records.h"
#include "host/module_globals.h"
#include "num/num_lanes.h"
#include "num/num_expow.h"
#include "num/num_limits.h"
#include "num/num_normal.h"
#include "num/num_random.h"
#include "sim/sim_ghk.h"

namespace {

double phi(double x) { return std::exp(-x * x / 2) * 0.3989422804014327; }

bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// A GhkState over its own arrays: d dimensions, nc first-block and q
// further parameters, R replications, Halton bases of the model set-up.
struct Ghk {
  int32_t d, nc, q, n, R;
  std::vector<int32_t> bases;
  std::vector<double> lower, upper, ug, chol, cg, z, zg, work, pg, uniforms, lanes;
  GhkState g{};

  Ghk(int32_t d_, int32_t nc_, int32_t q_, int32_t R_) : d(d_), nc(nc_), q(q_), n(nc_ + q_), R(R_) {
    const int32_t dd = d * (d + 1) / 2;
    // The model set-up's bases: 2 for one drawn dimension, else the first primes.
    bases = d <= 2 ? std::vector<int32_t>{2} : std::vector<int32_t>{2, 3, 5, 7, 11, 13};
    lower.assign(d, -DBL_MAX);
    upper.assign(d, DBL_MAX);
    ug.assign(static_cast<size_t>(d * std::max(nc, 1)), 0.0);
    chol.assign(dd, 0.0);
    cg.assign(static_cast<size_t>(std::max(q, 1) * dd), 0.0);
    z.assign(static_cast<size_t>(std::max(d - 1, 1)), 0.0);
    zg.assign(static_cast<size_t>(std::max(d - 1, 1) * std::max(n, 1)), 0.0);
    work.assign(static_cast<size_t>(2 * std::max(n, 1)), 0.0);
    pg.assign(static_cast<size_t>(std::max(n, 1)), 0.0);
    // The model set-up's room for the lanes over replications (unlinked:
    // the scalar path unless a test asks for the lanes).
    lanes.assign(static_cast<size_t>(kGhkLanes * (std::max(d - 1, 1) * (n + 2) + 2 * n)), 0.0);
    g.dim = d;
    g.n_coef = nc;
    g.n_std = q;
    g.n_corr = 0;
    g.n_draws = R;
    g.draw_kind = DRAWS_HALTON;
    g.gen_state = 11;
    link();
  }
  Ghk(const Ghk& o) : Ghk(o.d, o.nc, o.q, o.R) { copy_from(o); }
  Ghk& operator=(const Ghk&) = delete;

  void copy_from(const Ghk& o) {
    lower = o.lower, upper = o.upper, ug = o.ug, chol = o.chol, cg = o.cg, uniforms = o.uniforms;
    const GhkState keep = g;
    g = o.g;
    g.halton_bases = keep.halton_bases;
    link();
  }
  void link() {
    g.halton_bases = bases.data();
    g.lower = lower.data();
    g.upper = upper.data();
    g.upper_grad = ug.data();
    g.chol = chol.data();
    g.chol_grad = cg.data();
    g.z = z.data();
    g.z_grad = zg.data();
    g.work = work.data();
    g.prob_grad = pg.data();
    g.stored_uniforms = uniforms.empty() ? nullptr : uniforms.data();
  }
  // Stored uniforms from a seed, R(d - 1) of them.
  void store(uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.001, 0.999);
    uniforms.resize(static_cast<size_t>(R) * std::max(d - 1, 1));
    for (double& v : uniforms) v = u(gen);
    g.draw_kind = 0;
    g.use_stored_uniforms = 1;
    link();
  }
  // The factor of a 2 x 2 covariance.
  void factor2(double s11, double s21, double s22) {
    chol[0] = std::sqrt(s11);
    chol[1] = s21 / chol[0];
    chol[2] = std::sqrt(s22 - chol[1] * chol[1]);
  }
  double run() {
    EXPECT_EQ(sim_ghk_prob(&g), 0);
    return g.probability;
  }
};

// Which replication loop sim_ghk_prob takes: the scalar one (no lane room),
// the lanes compiled for every CPU, or the lanes under AVX.
enum class Path { kScalar, kGeneric, kAvx };

struct Outcome {
  int32_t rc;
  double probability, state;
  std::vector<double> gradient;
};

Outcome run_on(Ghk& h, Path path) {
  const LaneTable saved = num_lanes;
  num_lanes_fill(path == Path::kAvx ? kHostCpuAvx : 0u);
  h.g.lane_work = path == Path::kScalar ? nullptr : h.lanes.data();
  const double state = h.g.gen_state;
  std::fill(h.pg.begin(), h.pg.end(), -7.0);
  Outcome o{sim_ghk_prob(&h.g), h.g.probability, h.g.gen_state, h.pg};
  num_lanes = saved;
  h.g.lane_work = nullptr;
  h.g.gen_state = state;
  return o;
}

// The bivariate normal probability of the two-dimensional example below,
// by quadrature in the reference script.
constexpr double kExact = 0.16757915377274;

TEST(SimGhk, OneDimensionIsTheClosedFormForAnyDraws) {
  struct Case {
    double upper, l00;
    int32_t R, kind;
  };
  for (const Case c : {Case{0.3, 1.7, 1, DRAWS_HALTON}, Case{-2.5, 0.4, 500, DRAWS_PSEUDO}, Case{7.0, 1.0, 0, 0},
                       Case{-40.0, 1.0, 3, DRAWS_HALTON}}) {
    SCOPED_TRACE(c.upper);
    Ghk h(1, 2, 1, c.R);
    h.g.draw_kind = c.kind;
    h.g.gen_state = 5;
    h.upper[0] = c.upper;
    h.chol[0] = c.l00;
    h.ug = {1.5, -0.5};  // d upper / d beta
    h.cg = {0.25};       // d L00 / d theta
    h.g.want_gradient = 1;
    const double p = h.run();
    const double b = c.upper / c.l00;
    EXPECT_TRUE(same_bits(p, num_normal_cdf(b))) << p;
    // d b = d upper / L00 - b d L00 / L00.
    EXPECT_NEAR(h.pg[0], phi(b) * 1.5 / c.l00, 1e-15);
    EXPECT_NEAR(h.pg[1], phi(b) * -0.5 / c.l00, 1e-15);
    EXPECT_NEAR(h.pg[2], phi(b) * -b * 0.25 / c.l00, 1e-15);
    EXPECT_EQ(h.g.gen_state, 5);
  }
}

TEST(SimGhk, TwoDimensionsWithStoredUniformsIsTheWrittenOutSum) {
  for (int32_t R : {1, 7, 200}) {
    Ghk h(2, 1, 1, R);
    h.store(R);
    h.factor2(2.04, 1.365, 2.69);
    h.upper = {-1.23, 0.17};
    const double b0 = h.upper[0] / h.chol[0];
    double sum = 0;
    for (int32_t r = 0; r < R; ++r) {
      const double z = num_normal_quantile(h.uniforms[r] * num_normal_cdf(b0));
      sum += num_normal_cdf((h.upper[1] - h.chol[1] * z) / h.chol[2]);
    }
    EXPECT_NEAR(h.run(), num_normal_cdf(b0) * sum / R, 1e-15) << R;
  }
}

TEST(SimGhk, HaltonConvergesAndPseudoIsWithinItsError) {
  const struct {
    int32_t R;
    double error;
  } halton[] = {{100, 9.1e-5}, {1000, 1.9e-5}, {10000, 5.6e-6}, {100000, 8.0e-7}};
  for (const auto& c : halton) {
    Ghk h(2, 1, 1, c.R);
    h.factor2(2.04, 1.365, 2.69);
    h.upper = {-1.23, 0.17};
    EXPECT_LT(std::fabs(h.run() - kExact), 1.5 * c.error) << c.R;
  }
  for (int32_t seed : {1, 987654321, 2147483646}) {
    const int32_t R = 10000;
    Ghk h(2, 1, 1, R);
    h.g.draw_kind = DRAWS_PSEUDO;
    h.g.gen_state = seed;
    h.factor2(2.04, 1.365, 2.69);
    h.upper = {-1.23, 0.17};
    // The replications' spread: W = P0 Phi(b1) lies in [0, P0].
    const double p0 = num_normal_cdf(h.upper[0] / h.chol[0]);
    const double se = p0 / 2 / std::sqrt(static_cast<double>(R));
    EXPECT_LT(std::fabs(h.run() - kExact), 4 * se) << seed;
  }
}

TEST(SimGhk, InfiniteUpperLimitsAndTinyFirstProbabilities) {
  // An upper limit beyond BIG: the interval probability is 1 - Phi(a) and
  // the dimension contributes no derivative.
  Ghk h(2, 1, 1, 4);
  h.store(3);
  h.factor2(1.0, 0.0, 1.0);
  h.upper = {DBL_MAX, 0.4};
  h.ug = {1.0, 1.0};
  h.g.want_gradient = 1;
  EXPECT_NEAR(h.run(), num_normal_cdf(0.4), 1e-16);
  EXPECT_NEAR(h.pg[0], phi(0.4), 1e-15);  // only dimension 1 moves
  h.lower = {0.5, -DBL_MAX};
  h.g.want_gradient = 0;
  EXPECT_NEAR(h.run(), (1 - num_normal_cdf(0.5)) * num_normal_cdf(0.4), 1e-16);
  h.upper = {DBL_MAX, DBL_MAX};
  h.lower = {-DBL_MAX, -DBL_MAX};
  EXPECT_EQ(h.run(), 1.0);

  // P_0 at or below TINY: every replication contributes 0 for d >= 2, the
  // closed form keeps the small value.
  Ghk t(2, 1, 1, 4);
  t.store(4);
  t.factor2(1.0, 0.0, 1.0);
  t.upper = {-26.5, 0.0};
  EXPECT_GT(num_normal_cdf(-26.5), 0.0);
  EXPECT_LE(num_normal_cdf(-26.5), kNumSqrtDblMin);
  EXPECT_EQ(t.run(), 0.0);
  Ghk one(1, 1, 1, 4);
  one.chol[0] = 1.0;
  one.upper[0] = -26.5;
  EXPECT_TRUE(same_bits(one.run(), num_normal_cdf(-26.5)));
}

// Phi(b_k) underflows below about -38.5: such a dimension ends its
// replication with 0, the call succeeds, and the replication's uniforms are
// still taken, so the generator ends where it would have.
TEST(SimGhk, ZeroIntervalContributesZeroWithoutFailing) {
  for (int32_t kind : {0, int32_t{DRAWS_PSEUDO}, int32_t{DRAWS_HALTON}}) {
    SCOPED_TRACE(kind);
    Ghk h(3, 1, 1, 6);
    if (kind == 0) h.store(9);
    h.g.draw_kind = kind;
    h.g.gen_state = kind == DRAWS_PSEUDO ? 777 : 11;
    h.g.keep_state = 1;
    h.chol = {1, 0, 1, 0, 0, 1};
    h.upper = {0.2, -40.0, 0.3};
    h.g.want_gradient = 1;
    EXPECT_EQ(sim_ghk_prob(&h.g), 0);
    EXPECT_EQ(h.g.probability, 0.0);
    for (double v : h.pg) EXPECT_EQ(v, 0.0);
    if (kind == DRAWS_PSEUDO) {
      int32_t seed = 777;
      for (int32_t i = 0; i < 6 * 2; ++i) num_uniform(&seed);
      EXPECT_EQ(h.g.gen_state, seed);
    }
    if (kind == DRAWS_HALTON) {
      EXPECT_EQ(h.g.gen_state, 17);
    }
  }
}

TEST(SimGhk, KeepStateMovesTheGeneratorAndZeroRepeats) {
  for (int32_t kind : {DRAWS_PSEUDO, DRAWS_HALTON}) {
    SCOPED_TRACE(kind);
    const int32_t R = 9, d = 4;
    Ghk h(d, 1, 1, R);
    h.g.draw_kind = kind;
    h.g.gen_state = 4242;
    h.chol = {1.0, 0.3, 1.1, -0.2, 0.4, 0.9, 0.1, 0.2, 0.3, 1.2};
    h.upper = {0.5, -0.1, 0.8, 0.2};
    const double first = h.run();
    EXPECT_EQ(h.g.gen_state, 4242);
    EXPECT_TRUE(same_bits(h.run(), first));
    h.g.keep_state = 1;
    EXPECT_TRUE(same_bits(h.run(), first));
    if (kind == DRAWS_HALTON) {
      EXPECT_EQ(h.g.gen_state, 4242 + R);
    } else {
      int32_t seed = 4242;
      for (int32_t i = 0; i < R * (d - 1); ++i) num_uniform(&seed);
      EXPECT_EQ(h.g.gen_state, seed);
    }
    EXPECT_FALSE(same_bits(h.run(), first));  // the next call's draws
  }
}

TEST(SimGhk, FailuresReturnOneWithProbabilityZero) {
  struct Case {
    const char* name;
    void (*spoil)(Ghk&);
  };
  const Case cases[] = {
      {"dimension 0", [](Ghk& h) { h.g.dim = 0; }},
      {"L00 not positive", [](Ghk& h) { h.chol[0] = 0.0; }},
      {"lower above upper", [](Ghk& h) { h.lower[0] = 1.0, h.upper[0] = 0.5; }},
      {"no replications", [](Ghk& h) { h.g.n_draws = 0; }},
      {"a diagonal element at TINY", [](Ghk& h) { h.chol[2] = kNumSqrtDblMin; }},
      {"a limit that is not finite", [](Ghk& h) { h.upper[1] = std::nan(""); }},
      {"a standardised limit that overflows", [](Ghk& h) { h.upper[0] = 1e150, h.chol[0] = 1e-160; }},
      {"a pseudo-random seed out of range", [](Ghk& h) { h.g.draw_kind = DRAWS_PSEUDO, h.g.gen_state = 0; }},
      {"a Halton index that is not whole", [](Ghk& h) { h.g.gen_state = 2.5; }},
      {"a stored uniform outside [0, 1]", [](Ghk& h) { h.store(1), h.uniforms[2] = 1.5; }},
      {"a stored uniform of 0: p = 0", [](Ghk& h) { h.store(1), h.uniforms[0] = 0.0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ghk h(2, 1, 1, 3);
    h.factor2(2.04, 1.365, 2.69);
    h.upper = {-1.23, 0.17};
    h.g.want_gradient = 1;
    c.spoil(h);
    h.g.probability = 0.5;
    EXPECT_EQ(sim_ghk_prob(&h.g), 1);
    EXPECT_EQ(h.g.probability, 0.0);
  }
}

// P(theta) with the uniforms held: upper = A beta + u0 and L = L0 + sum theta_m D_m,
// so the simulator's derivative inputs are exactly A and D_m.
TEST(SimGhk, DerivativesMatchCentralDifferencesAtFixedUniforms) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int32_t d = 2; d <= 4; ++d) {
    for (int32_t kind : {0, int32_t{DRAWS_HALTON}}) {
      SCOPED_TRACE("d = " + std::to_string(d) + " kind " + std::to_string(kind));
      const int32_t nc = 2, q = 3, dd = d * (d + 1) / 2;
      Ghk h(d, nc, q, 25);
      if (kind == 0) h.store(d);
      std::vector<double> u0(d), A(d * nc), L0(dd, 0.0), D(q * dd);
      for (int32_t k = 0; k < d; ++k) {
        u0[k] = 0.5 * u(gen);
        for (int32_t j = 0; j <= k; ++j) L0[k * (k + 1) / 2 + j] = j == k ? 1.0 + 0.3 * std::fabs(u(gen)) : 0.4 * u(gen);
      }
      for (double& v : A) v = u(gen);
      for (double& v : D) v = 0.3 * u(gen);
      if (d == 4) u0[2] = 1e300;  // an absent alternative
      std::vector<double> theta = {0.3, -0.4, 0.0, 0.0, 0.0};
      auto set = [&](const std::vector<double>& t) {
        for (int32_t k = 0; k < d; ++k)
          h.upper[k] = u0[k] > 1e200 ? DBL_MAX : u0[k] + A[k * nc] * t[0] + A[k * nc + 1] * t[1];
        for (int32_t i = 0; i < dd; ++i) {
          h.chol[i] = L0[i];
          for (int32_t m = 0; m < q; ++m) h.chol[i] += t[nc + m] * D[m * dd + i];
        }
      };
      h.ug = A;
      h.cg = D;
      h.link();
      set(theta);
      h.g.want_gradient = 1;
      h.run();
      const std::vector<double> grad = h.pg;
      h.g.want_gradient = 0;
      for (int32_t i = 0; i < nc + q; ++i) {
        std::vector<double> t = theta;
        const double step = 1e-5;
        t[i] = theta[i] + step;
        set(t);
        const double up = h.run();
        t[i] = theta[i] - step;
        set(t);
        const double down = h.run();
        const double numeric = (up - down) / (2 * step);
        EXPECT_NEAR(grad[i], numeric, 1e-7 * std::max(std::fabs(numeric), 1e-3)) << i;
      }
    }
  }
}

TEST(SimGhk, QuantileSlopeIsTheReciprocalDensityOfTheQuantile) {
  double worst = 0;
  auto check = [&](double p) {
    const double exact = 1 / phi(num_normal_quantile(p));
    const double rel = std::fabs(sim_ghk_quantile_slope(p) - exact) / exact;
    worst = std::max(worst, rel);
    EXPECT_LT(rel, 1e-10) << p;
  };
  for (double e = std::log10(kNumSqrtDblMin); e < std::log10(0.5); e += 0.05) check(std::pow(10.0, e));
  for (double p = 0.01; p < 0.995; p += 0.01) check(p);
  for (double e = -2; e >= -10; e -= 0.05) check(1 - std::pow(10.0, e));
  check(kNumSqrtDblMin);
  check(0.5);
  EXPECT_LT(worst, 1e-10);
  EXPECT_EQ(sim_ghk_quantile_slope(kNumSqrtDblMin / 2), kGhkSlopeCap);
  EXPECT_EQ(sim_ghk_quantile_slope(1.0), kGhkSlopeCap);
}

}  // namespace

namespace {

// Every path of the replication loop gives the same bits: probability,
// derivatives, return code and generator state, on the fixtures above (the
// lanes run four replications at a time and hand a block that needs the
// scalar path back to it, so remainders, infinite limits, empty intervals
// and failures are among them).
TEST(SimGhk, EveryReplicationLoopGivesTheSameBits) {
  std::mt19937 gen(11);
  struct Fixture {
    const char* name;
    int32_t d, R;
    bool gradient;  // false: finite lower limits, which have no derivative terms
    void (*set)(Ghk&, std::mt19937&);
  };
  const Fixture fixtures[] = {
      {"bivariate", 2, 100, true, [](Ghk& h, std::mt19937&) { h.factor2(2.04, 1.365, 2.69), h.upper = {-1.23, 0.17}; }},
      {"bivariate, a remainder of three", 2, 7, true,
       [](Ghk& h, std::mt19937&) { h.factor2(2.04, 1.365, 2.69), h.upper = {-1.23, 0.17}; }},
      {"one replication block", 2, 4, true, [](Ghk& h, std::mt19937&) { h.factor2(1.0, 0.2, 1.0), h.upper = {0.4, 0.3}; }},
      {"four dimensions with an absent alternative", 4, 25, true,
       [](Ghk& h, std::mt19937& g) {
         std::uniform_real_distribution<double> v(-1, 1);
         for (int32_t k = 0; k < 4; ++k)
           for (int32_t j = 0; j <= k; ++j) h.chol[k * (k + 1) / 2 + j] = j == k ? 1.0 + 0.3 * std::fabs(v(g)) : 0.4 * v(g);
         for (double& x : h.ug) x = v(g);
         for (double& x : h.cg) x = 0.3 * v(g);
         h.upper = {0.3 * v(g), 0.2, DBL_MAX, -0.4};
       }},
      {"four dimensions, keep_state", 4, 9, true,
       [](Ghk& h, std::mt19937&) {
         h.chol = {1.0, 0.3, 1.1, -0.2, 0.4, 0.9, 0.1, 0.2, 0.3, 1.2};
         h.upper = {0.5, -0.1, 0.8, 0.2};
         h.g.keep_state = 1;
       }},
      {"five dimensions, far tails", 5, 64, true,
       [](Ghk& h, std::mt19937& g) {
         std::uniform_real_distribution<double> v(-1, 1);
         for (int32_t k = 0; k < 5; ++k)
           for (int32_t j = 0; j <= k; ++j) h.chol[k * (k + 1) / 2 + j] = j == k ? 0.5 + std::fabs(v(g)) : v(g);
         for (double& x : h.ug) x = v(g);
         for (double& x : h.cg) x = 0.3 * v(g);
         h.upper = {-3.5, 6.0, -8.0, 0.1, 2.5};
       }},
      {"an empty interval", 3, 6, true,
       [](Ghk& h, std::mt19937&) { h.chol = {1, 0, 1, 0, 0, 1}, h.upper = {0.2, -40.0, 0.3}, h.g.keep_state = 1; }},
      {"an infinite first limit", 2, 8, true, [](Ghk& h, std::mt19937&) { h.factor2(1.0, 0.3, 1.0), h.upper = {DBL_MAX, 0.4}; }},
      {"a tiny first probability", 2, 8, true, [](Ghk& h, std::mt19937&) { h.factor2(1.0, 0.0, 1.0), h.upper = {-26.5, 0.0}; }},
      {"finite lower limits", 3, 12, false,
       [](Ghk& h, std::mt19937&) {
         h.chol = {1.0, 0.3, 1.1, -0.2, 0.4, 0.9};
         h.upper = {DBL_MAX, 0.4, 1.0};
         h.lower = {0.5, -DBL_MAX, -1.5};
       }},
  };
  for (const Fixture& f : fixtures) {
    for (int32_t kind : {0, int32_t{DRAWS_PSEUDO}, int32_t{DRAWS_HALTON}}) {
      for (bool gradient : {false, true}) {
        if (gradient && !f.gradient) continue;
        SCOPED_TRACE(std::string(f.name) + ", kind " + std::to_string(kind) + (gradient ? ", gradient" : ""));
        Ghk h(f.d, 2, 3, f.R);
        gen.seed(static_cast<uint32_t>(f.d * 100 + f.R));
        f.set(h, gen);
        h.link();
        if (kind == 0) h.store(static_cast<uint32_t>(f.R));
        h.g.draw_kind = kind;
        h.g.gen_state = kind == DRAWS_PSEUDO ? 4242 : 11;
        h.g.want_gradient = gradient;
        const Outcome want = run_on(h, Path::kScalar);
        EXPECT_EQ(want.rc, 0);
        for (Path path : {Path::kGeneric, Path::kAvx}) {
          if (path == Path::kAvx && !__builtin_cpu_supports("avx")) continue;
          SCOPED_TRACE(path == Path::kAvx ? "AVX lanes" : "generic lanes");
          const Outcome got = run_on(h, path);
          EXPECT_EQ(got.rc, want.rc);
          EXPECT_TRUE(same_bits(got.probability, want.probability)) << got.probability << " " << want.probability;
          EXPECT_TRUE(same_bits(got.state, want.state)) << got.state << " " << want.state;
          if (gradient) {
            for (size_t i = 0; i < want.gradient.size(); ++i)
              EXPECT_TRUE(same_bits(got.gradient[i], want.gradient[i])) << i << ": " << got.gradient[i] << " " << want.gradient[i];
          }
        }
      }
    }
  }
}

// A failure in a later block of four fails the call on the lanes too, with
// the scalar path's probability, and leaves the generator state alone.
TEST(SimGhk, LanesFailWhereTheScalarLoopFails) {
  const struct {
    const char* name;
    void (*spoil)(Ghk&);
  } cases[] = {
      {"a stored uniform outside [0, 1] in the second block", [](Ghk& h) { h.store(1), h.uniforms[10] = 1.5; }},
      {"a stored uniform of 0 in the third block", [](Ghk& h) { h.store(1), h.uniforms[2 * 8 + 2] = 0.0; }},
      {"a Halton index that is not whole", [](Ghk& h) { h.g.gen_state = 2.5; }},
      {"a pseudo-random seed out of range", [](Ghk& h) { h.g.draw_kind = DRAWS_PSEUDO, h.g.gen_state = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ghk h(3, 1, 1, 12);
    h.chol = {1.0, 0.3, 1.1, -0.2, 0.4, 0.9};
    h.upper = {0.5, -0.1, 0.8};
    h.g.keep_state = 1;
    h.g.want_gradient = 1;
    c.spoil(h);
    const Outcome want = run_on(h, Path::kScalar);
    EXPECT_EQ(want.rc, 1);
    for (Path path : {Path::kGeneric, Path::kAvx}) {
      if (path == Path::kAvx && !__builtin_cpu_supports("avx")) continue;
      const Outcome got = run_on(h, path);
      EXPECT_EQ(got.rc, 1);
      EXPECT_EQ(got.probability, 0.0);
      EXPECT_TRUE(same_bits(got.state, want.state));
    }
  }
}

}  // namespace
