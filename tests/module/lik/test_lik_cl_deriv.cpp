// Conditional-logit gradient and Hessian: central differences, scaled
// against unscaled data, the closed forms of small sets, the outer-product
// accumulator, clamped extremes, overflowing utilities and the single-set
// group in both row modes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "abi/missing.h"
#include "env/fp_events.h"
#include "lik/lik_eval.h"
#include "num/num_blas.h"
#include "host/host_vectors.h"
#include "host/module_globals.h"
#include "num/num_lanes.h"
#include "lik/lik_cl.h"
#include "lik/lik_cl_sets.h"
#include "lik/lik_frame.h"
#include "lik_harness.h"
#include "lik_random.h"
#include "num/num_limits.h"

namespace {

struct Derivs {
  int32_t gradient_rc = -1;
  int32_t hessian_rc = -1;
  double loglik = 0;
  std::vector<double> gradient, hessian, outer;
};

class LikClDeriv : public LikTest {
 protected:
  // Runs body over a harness of the LikSpec inside one step.
  void with(const LikSpec& spec, bool reader, const std::function<void(LikHarness&)>& body) {
    const int32_t code = step([&] {
      LikHarness h(spec, reader, dir_ / "lib");
      body(h);
      host_step_end(0, 0);
    });
    EXPECT_EQ(code, 0) << log;
  }
  Derivs eval(const LikSpec& spec, bool reader = false) {
    Derivs d;
    with(spec, reader, [&](LikHarness& h) {
      d.loglik = lik_cl_loglik(&h.ctx);
      d.gradient_rc = lik_cl_gradient(&h.ctx);
      d.gradient = h.gradient;
      d.outer = h.outer;
      d.hessian_rc = lik_cl_hessian(&h.ctx);
      d.hessian = h.hessian;
    });
    return d;
  }
};

void expect_rel(double actual, double expected, double rel, const std::string& what) {
  EXPECT_NEAR(actual, expected, rel * std::max(1.0, std::fabs(expected))) << what;
}

TEST_F(LikClDeriv, CentralDifferencesScaledAndUnscaled) {
  for (bool scaled : {false, true}) {
    SCOPED_TRACE(scaled ? "scaled" : "unscaled");
    LikSpec s = random_spec(7, 3, 40);
    if (scaled) s.scales = {2.0, 0.5, 4.0};
    with(s, false, [&](LikHarness& h) {
      const int32_t n = h.n;
      ASSERT_EQ(lik_cl_gradient(&h.ctx), 0);
      ASSERT_EQ(lik_cl_hessian(&h.ctx), 0);
      const std::vector<double> g = h.gradient, H = h.hessian;
      for (int32_t i = 0; i < n; ++i) {
        const double b = h.params[i], step = 1e-5 * std::max(1.0, std::fabs(b));
        h.params[i] = b + step;
        const double up = lik_cl_loglik(&h.ctx);
        ASSERT_EQ(lik_cl_gradient(&h.ctx), 0);
        const std::vector<double> g_up = h.gradient;
        h.params[i] = b - step;
        const double down = lik_cl_loglik(&h.ctx);
        ASSERT_EQ(lik_cl_gradient(&h.ctx), 0);
        const std::vector<double> g_down = h.gradient;
        h.params[i] = b;
        expect_rel(g[i], (up - down) / (2 * step), 1e-7, "gradient " + std::to_string(i));
        for (int32_t j = 0; j < n; ++j)
          expect_rel(H[packed_at(i, j)], (g_up[j] - g_down[j]) / (2 * step), 1e-7,
                     "Hessian " + std::to_string(i) + "," + std::to_string(j));
      }
    });
  }
}

TEST_F(LikClDeriv, ScaledEqualsUnscaledProblemWithDividedData) {
  LikSpec s = random_spec(11, 3, 30);
  s.scales = {2.0, 0.5, 3.0};
  s.outer = true;
  LikSpec divided = s;
  divided.scales.clear();
  for (auto& o : divided.obs)
    for (int32_t i = 0; i < 3; ++i) o[i] /= s.scales[i];
  const Derivs a = eval(s), b = eval(divided);
  ASSERT_EQ(a.gradient_rc, 0);
  ASSERT_EQ(b.gradient_rc, 0);
  expect_rel(a.loglik, b.loglik, 1e-13, "log-likelihood");
  for (size_t i = 0; i < a.gradient.size(); ++i) expect_rel(a.gradient[i], b.gradient[i], 1e-13, "gradient");
  for (size_t i = 0; i < a.hessian.size(); ++i) expect_rel(a.hessian[i], b.hessian[i], 1e-13, "Hessian");
  for (size_t i = 0; i < a.hessian.size(); ++i) expect_rel(a.outer[i], b.outer[i], 1e-13, "outer products");
}

// Two rows of equal utility, the first chosen: g = (x1 - x2)/2 and the
// Hessian -(x1 - x2)(x1 - x2)'/4; a one-row set adds g = 0 and nothing.
TEST_F(LikClDeriv, ClosedFormsOfSmallSets) {
  LikSpec s;
  s.k = 2;
  s.b = {3, 2};  // V = 7 for both rows
  s.outer = true;
  s.obs = {{1, 2, 1, 1, 1}, {3, -1, 0, 1, 2}, {5, 5, 1, 2, 1}};
  const Derivs d = eval(s);
  ASSERT_EQ(d.gradient_rc, 0);
  ASSERT_EQ(d.hessian_rc, 0);
  const double diff[2] = {-2, 3};
  for (int i = 0; i < 2; ++i) EXPECT_DOUBLE_EQ(d.gradient[i], diff[i] / 2);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j <= i; ++j) {
      EXPECT_DOUBLE_EQ(d.hessian[packed_at(i, j)], -0.25 * diff[i] * diff[j]);
      EXPECT_DOUBLE_EQ(d.outer[packed_at(i, j)], 0.25 * diff[i] * diff[j]);
    }
}

TEST_F(LikClDeriv, OuterProductsSumTheSetGradients) {
  LikSpec s = random_spec(3, 3, 25);
  // The sets' gradients, naively.
  std::vector<double> expected(6, 0.0);
  for (size_t r = 0; r < s.obs.size();) {
    size_t end = r;
    while (end < s.obs.size() && s.obs[end][4] == s.obs[r][4]) ++end;
    double sum = 0, mean[3] = {0, 0, 0}, xc[3] = {0, 0, 0};
    for (size_t j = r; j < end; ++j) sum += std::exp(s.obs[j][0] * s.b[0] + s.obs[j][1] * s.b[1] + s.obs[j][2] * s.b[2]);
    for (size_t j = r; j < end; ++j) {
      const double p = std::exp(s.obs[j][0] * s.b[0] + s.obs[j][1] * s.b[1] + s.obs[j][2] * s.b[2]) / sum;
      for (int i = 0; i < 3; ++i) mean[i] += p * s.obs[j][i];
      if (s.obs[j][3] == 1) for (int i = 0; i < 3; ++i) xc[i] = s.obs[j][i];
    }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j) expected[packed_at(i, j)] += (xc[i] - mean[i]) * (xc[j] - mean[j]);
    r = end;
  }
  s.outer = true;
  const Derivs on = eval(s);
  for (size_t i = 0; i < expected.size(); ++i) expect_rel(on.outer[i], expected[i], 1e-12, "outer products");
  s.outer = false;
  const Derivs off = eval(s);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(off.outer[i], -7.0);  // the packed part untouched
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(on.gradient[i], off.gradient[i]);
}

// A utility 800 above the other: P = 1 and the floor, all finite.
TEST_F(LikClDeriv, LargeUtilityGapStaysClampedAndFinite) {
  LikSpec s;
  s.b = {1};
  s.obs = {{800, 0, 1, 1}, {0, 1, 1, 2}};
  const Derivs d = eval(s);
  ASSERT_EQ(d.gradient_rc, 0);
  ASSERT_EQ(d.hessian_rc, 0);
  EXPECT_DOUBLE_EQ(d.gradient[0], -800.0);
  EXPECT_TRUE(std::isfinite(d.hessian[0]));
  EXPECT_DOUBLE_EQ(d.hessian[0], -kNumSqrtDblMin * 800.0 * 800.0);
  EXPECT_DOUBLE_EQ(d.loglik, std::log(kNumSqrtDblMin));
}

TEST_F(LikClDeriv, OverflowingUtilityFailsEveryRoutine) {
  LikSpec s;
  s.b = {1e10};
  s.obs = {{1e300, 1, 1, 1}, {0, 0, 1, 2}, {1, 1, 2, 1}, {0, 0, 2, 2}};
  for (bool reader : {false, true}) {
    with(s, reader, [&](LikHarness& h) {
      EXPECT_TRUE(is_missing(lik_cl_loglik(&h.ctx)));
      EXPECT_EQ(lik_cl_gradient(&h.ctx), 1);
      EXPECT_EQ(lik_cl_hessian(&h.ctx), 1);
      EXPECT_TRUE(is_missing(lik_cl_basic_loglik(&h.ctx)));
      EXPECT_EQ(lik_cl_basic_gradient(&h.ctx), 1);
    });
  }
}

// One evaluation is one floating-point bracket: whatever its sets do, the
// host sees at most one exception per pass, the one of highest precedence
// (overflow, then divide-by-zero, then invalid), and the trapping state.
TEST_F(LikClDeriv, OnePassRaisesAtMostOneException) {
  struct Case {
    const char* what;
    std::vector<std::vector<double>> obs;
    std::vector<double> scales;
    int32_t rc;
    int64_t overflow, divide, invalid;
  };
  const std::vector<std::vector<double>> sets12 = {{0.5, 1, 0, 1, 1}, {-1, 2, 1, 1, 2}, {1, 0, 1, 2, 1},
                                                  {2, 1, 0, 2, 2}};
  auto with_set3 = [&](std::vector<double> r1, std::vector<double> r2) {
    std::vector<std::vector<double>> obs = sets12;
    obs.push_back(r1);
    obs.push_back(r2);
    obs.push_back({0.25, -1, 1, 4, 1});
    obs.push_back({1, 1, 0, 4, 2});
    return obs;
  };
  const Case cases[] = {
      {"clean pass", with_set3({1, 1, 1, 3, 1}, {0, 1, 0, 3, 2}), {}, 0, 0, 0, 0},
      // x'b overflows in the 3rd set; its exponentials are inf - inf then.
      {"3rd set overflows", with_set3({1e300, 1e300, 1, 3, 1}, {0, 1, 0, 3, 2}), {}, 1, 1, 0, 0},
      // A zero scale: 1/0 and 0/0 in one utility.
      {"divide-by-zero and invalid", with_set3({1, 0, 1, 3, 1}, {0, 1, 0, 3, 2}), {0.0, 0.0}, 1, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LikSpec s;
    s.k = 2;
    s.b = {1e10, 0.5};
    s.outer = true;
    s.obs = c.obs;
    s.scales = c.scales;
    for (bool reader : {false, true}) {
      with(s, reader, [&](LikHarness& h) {
        const FpStepCounts before = host_fp_step_counts();
        EXPECT_EQ(lik_cl_evaluate(&h.ctx, kLikValue | kLikGradient | kLikHessian), c.rc);
        const FpStepCounts after = host_fp_step_counts();
        EXPECT_EQ(after.overflow - before.overflow, c.overflow);
        EXPECT_EQ(after.divide_by_zero - before.divide_by_zero, c.divide);
        EXPECT_EQ(after.invalid - before.invalid, c.invalid);
        EXPECT_EQ(num_fp_control_word() & 0x1F80u, 0x1900u);
      });
    }
  }
}

// The whole group is one decision maker's set: memory and reader mode give
// the same derivatives.
TEST_F(LikClDeriv, SingleSetGroupGivesDerivativesInBothModes) {
  LikSpec s;
  s.k = 2;
  s.b = {0.3, -0.2};
  s.outer = true;
  s.obs = {{1, 2, 0, 1, 1}, {3, -1, 1, 1, 2}, {0, 1, 0, 1, 3}};
  const Derivs mem = eval(s, false), rd = eval(s, true);
  ASSERT_EQ(mem.gradient_rc, 0);
  ASSERT_EQ(mem.hessian_rc, 0);
  ASSERT_EQ(rd.gradient_rc, 0);
  ASSERT_EQ(rd.hessian_rc, 0);
  EXPECT_EQ(mem.gradient, rd.gradient);
  EXPECT_EQ(mem.hessian, rd.hessian);
  EXPECT_EQ(mem.outer, rd.outer);
  EXPECT_NE(mem.gradient[0], 0.0);
}

// The routines fill n = the problem's parameter count; any other count
// than the design's fails instead of reading past x.
TEST_F(LikClDeriv, ProblemSizeMustMatchTheDesign) {
  with(random_spec(5, 2, 5), false, [&](LikHarness& h) {
    h.ms.problem_n = 3;
    EXPECT_EQ(lik_cl_gradient(&h.ctx), 1);
    EXPECT_EQ(lik_cl_hessian(&h.ctx), 1);
    EXPECT_EQ(lik_cl_basic_gradient(&h.ctx), 1);
  });
}

}  // namespace

namespace {

// One set's Hessian by the rank-one update of each row, the reference of
// the block form.
int32_t rows_hessian_close(LikPass* pass, void*) {
  if (pass->n < 1) return 1;
  double s = 0.0;
  const bool finite = lik_cl_set_exponentials(pass, &s);
  return lik_cl_set_hessian_rows(pass, finite, s);
}

// Sets of five rows at b; value(set, row, column) gives x.
LikSpec block_spec(std::vector<double> b, int32_t sets, const std::function<double(int32_t, int32_t, int32_t)>& value) {
  LikSpec s;
  s.k = static_cast<int32_t>(b.size());
  s.alt_count = 5;
  s.b = std::move(b);
  const int32_t k = s.k;
  for (int32_t id = 1; id <= sets; ++id)
    for (int32_t j = 0; j < 5; ++j) {
      std::vector<double> o;
      for (int32_t i = 0; i < k; ++i) o.push_back(value(id, j, i));
      o.push_back(j == id % 5 ? 1.0 : 0.0);
      o.push_back(id);
      o.push_back(j + 1);
      s.obs.push_back(o);
    }
  return s;
}

}  // namespace

// Each set's Hessian as one weighted rank-k update against one rank-one
// update per row over the same pass: 1e-12 relative in norm on
// ill-conditioned sets (regressors spread over eight orders of magnitude,
// rows alike to the ninth digit, the same scaled), and the same bits where
// a deviation is infinite and the rows' own updates decide.
TEST_F(LikClDeriv, BlockHessianMatchesTheRowUpdates) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> base(6);
  for (double& v : base) v = u(gen);
  struct Fixture {
    const char* what;
    LikSpec spec;
    bool exact;
  };
  std::vector<Fixture> fixtures;
  auto spread = [&](int32_t, int32_t, int32_t c) { return u(gen) * std::pow(10.0, 2 * (c % 5) - 4); };
  auto alike = [&](int32_t, int32_t, int32_t c) { return 1e4 * base[c] * (1.0 + 1e-9 * u(gen)); };
  // The first set's rows are zeros, whose deviations add nothing either
  // way; a column of 1.5e308 in the second overflows its mean, so its
  // deviations are infinite.
  auto infinite = [&](int32_t id, int32_t, int32_t c) { return id == 1 ? 0.0 : c == 1 ? 1.5e308 : u(gen); };
  fixtures.push_back({"spread of 1e8", block_spec({3e3, -30, 0.3, 3e-3, -3e-5, 2e3}, 40, spread), false});
  fixtures.push_back({"near-identical rows", block_spec({0.5, -0.2, 0.1, 0.3, -0.4, 0.2}, 40, alike), false});
  fixtures.push_back(fixtures[0]);
  fixtures.back().what = "spread of 1e8, scaled";
  fixtures.back().spec.scales = {1e-3, 2.0, 0.5, 1e3, 3.0, 1e-1};
  fixtures.push_back({"an infinite deviation", block_spec({0.2, 0.0, -0.4}, 2, infinite), true});
  auto check = [&](const Fixture& f) {
    std::vector<double> block, rows;
    with(f.spec, false, [&](LikHarness& h) {
      ASSERT_EQ(lik_cl_hessian(&h.ctx), 0);
      block = h.hessian;
      ASSERT_EQ(lik_cl_derivative_start(&h.ctx, kLikHessian), 0);
      LikModel model{};
      model.close_set = rows_hessian_close;
      model.test_response = 1;
      model.work_n = lik_problem_n(&h.ctx);
      LikPass pass{};
      ASSERT_EQ(lik_frame_run(&h.ctx, &model, &pass), 0);
      rows = h.hessian;
    });
    ASSERT_EQ(block.size(), rows.size());
    if (f.exact) {
      for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(std::bit_cast<uint64_t>(block[i]), std::bit_cast<uint64_t>(rows[i])) << i;
      return;
    }
    double diff = 0, norm = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      diff += (block[i] - rows[i]) * (block[i] - rows[i]);
      norm += rows[i] * rows[i];
    }
    EXPECT_GT(norm, 0.0);
    EXPECT_LE(std::sqrt(diff), 1e-12 * std::sqrt(norm));
  };
  const LaneTable saved = num_lanes;
  for (uint32_t features : {0u, kHostCpuAvx}) {
    if ((features & kHostCpuAvx) && !__builtin_cpu_supports("avx")) continue;
    num_lanes_fill(features);
    for (const Fixture& f : fixtures) {
      SCOPED_TRACE(std::string(f.what) + (features ? ", AVX" : ", generic"));
      check(f);
    }
  }
  num_lanes = saved;
}
