// Heteroscedastic extreme value gradient: central differences of the
// Laguerre log-likelihood over sets with absent, repeated and every kind of
// chosen alternative (no list and UNITSCALE=, scaled and unscaled data);
// node by node, the node term's differences against the node derivative,
// in the clamp region too; the fused Laguerre walk, on every CPU path,
// against the one-parameter sums; one-row sets; the objective it leaves;
// the outer products of two sets; the adaptive gradient; and a pool that
// does not grow over many evaluations.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "abi/missing.h"
#include "host/host_vectors.h"
#include "host/module_globals.h"
#include "num/num_lanes.h"
#include "lik/lik_hev.h"
#include "lik/lik_hev_set.h"
#include "lik_harness.h"
#include "lik_hev_support.h"
#include "model/mdl_run.h"

namespace {

bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

void expect_rel(double actual, double expected, double rel, const std::string& what) {
  EXPECT_NEAR(actual, expected, rel * std::max(1.0, std::fabs(expected))) << what;
}

class LikHevDeriv : public LikTest {
 protected:
  void with(const LikSpec& spec, bool reader, const std::function<void(LikHarness&)>& body) {
    const int32_t code = step([&] {
      LikHarness h(spec, reader, dir_ / "lib");
      body(h);
      host_step_end(0, 0);
    });
    EXPECT_EQ(code, 0) << log;
  }
};

TEST_F(LikHevDeriv, CentralDifferencesOfTheLaguereLogLikelihood) {
  for (bool listed : {false, true}) {
    for (bool scaled : {false, true}) {
      SCOPED_TRACE(std::string(listed ? "UNITSCALE=(3)" : "no list") + (scaled ? ", scaled" : ", unscaled"));
      LikSpec s = random_hev_spec(21 + listed, 3, 40);
      if (listed) s.unit_scales = {3};
      if (scaled) s.scales = {2.0, 0.5, 4.0};
      with(s, false, [&](LikHarness& h) {
        ASSERT_EQ(lik_hev_gradient(&h.ctx), 0);
        const std::vector<double> g = h.gradient;
        for (int32_t i = 0; i < h.n; ++i) {
          const double b = h.params[i], step = 1e-6 * std::max(1.0, std::fabs(b));
          h.params[i] = b + step;
          const double up = lik_hev_loglik(&h.ctx);
          h.params[i] = b - step;
          const double down = lik_hev_loglik(&h.ctx);
          h.params[i] = b;
          expect_rel(g[i], (up - down) / (2 * step), 1e-7, "parameter " + std::to_string(i));
        }
      });
    }
  }
}

// One set by hand: row 0 is the chosen row, the rest the other rows; m is
// each row's scale parameter (kHevUnitScale for a fixed scale).
struct ManualSet {
  int32_t L = 2;
  std::vector<std::vector<double>> x;
  std::vector<int32_t> m;
  bool listed = false;
  std::vector<double> nodes, weights;
  std::vector<double> v, s, f, d, z;
  std::vector<const double*> xs;
  // The node block of the Laguerre walks.
  std::vector<double> block_f, block_d, block_g, coef_diff, block_sf, block_t, block_w, block_gu;
  std::vector<uint8_t> block_ok;
  HevSetContext c{};

  void build(const std::vector<double>& b) {
    const size_t rows = x.size();
    v.assign(rows, 0.0);
    s.assign(rows, 1.0);
    for (size_t j = 0; j < rows; ++j) {
      for (int32_t k = 0; k < L; ++k) v[j] += x[j][k] * b[k];
      if (m[j] >= 0) s[j] = b[L + m[j]];
    }
    f.assign(rows, 0.0);
    d.assign(rows, 0.0);
    z.assign(b.size(), 0.0);
    xs.clear();
    for (size_t j = 1; j < rows; ++j) xs.push_back(x[j].data());
    c = HevSetContext{};
    c.has_unit_scales = listed;
    c.n_coef = L;
    c.node_count = static_cast<int32_t>(nodes.size());
    c.nodes = nodes.data();
    c.weights = weights.data();
    c.chosen_utility = v[0];
    c.a = lik_hev_inverse_scale(s[0], listed, &c.own_rate);
    c.chosen_param = m[0];
    c.chosen_x = x[0].data();
    c.other_count = static_cast<int32_t>(rows - 1);
    c.other_v = v.data() + 1;
    c.other_s = s.data() + 1;
    c.other_m = m.data() + 1;
    c.other_x = xs.data();
    c.node_f = f.data();
    c.node_d = d.data();
    c.node_z = z.data();
    block_f.assign(nodes.size() * rows, 0.0);
    block_d.assign(nodes.size() * rows, 0.0);
    block_g.assign(nodes.size(), 0.0);
    block_ok.assign(nodes.size(), 0);
    coef_diff.assign(rows * static_cast<size_t>(L), 0.0);
    block_sf.assign(nodes.size() * rows, 0.0);
    block_t.assign(nodes.size() * b.size(), 0.0);
    block_w.assign(nodes.size(), 0.0);
    block_gu.assign(nodes.size(), 0.0);
    c.block_gu = block_gu.data();
    c.block_sf = block_sf.data();
    c.block_t = block_t.data();
    c.block_w = block_w.data();
    c.block_f = block_f.data();
    c.block_d = block_d.data();
    c.block_g = block_g.data();
    c.block_ok = block_ok.data();
    c.coef_diff = coef_diff.data();
  }
  void select(int32_t index) {
    c.deriv_kind = index < L ? kHevDerivCoef : kHevDerivScale;
    c.param_index = index < L ? index : index - L;
  }
};

std::vector<double> rule(int32_t n, std::vector<double>* weights) {
  std::vector<double> nodes(static_cast<size_t>(n));
  weights->assign(static_cast<size_t>(n), 0.0);
  EXPECT_EQ(mdl_laguerre_nodes(n, 1e-12, 50, nodes.data(), weights->data()), 0);
  return nodes;
}

// Chosen alternative with a free scale (parameter 0), a repeated other
// alternative (parameter 1 twice) and a fixed one; parameter 2 absent.
ManualSet sample_set() {
  ManualSet set;
  set.x = {{0.4, -1.0}, {0.1, 0.5}, {-0.3, 0.2}, {0.9, -0.4}};
  set.m = {0, 1, kHevUnitScale, 1};
  set.nodes = rule(40, &set.weights);
  return set;
}

// Under the adaptive integrator the gradient pass forms each node's values
// once for the set's probability and all its derivative integrals: every
// integral keeps the bits of its own separate run, in the clamp region and
// with an absent scale too, and a memo too small to hold the nodes only
// costs time.
TEST(LikHevNodes, AdaptiveIntegralsShareTheirNodesBitForBit) {
  for (int32_t slots : {4096, 2}) {
    for (double own_scale : {0.8, 5e-8}) {
      SCOPED_TRACE("slots " + std::to_string(slots) + ", own scale " + std::to_string(own_scale));
      ManualSet set = sample_set();
      set.listed = own_scale < 1e-7;
      const std::vector<double> b = {0.7, -0.4, own_scale, 1.3, 0.6};
      set.build(b);
      IntegratorRequest r{};
      r.eps = 1e-4;
      r.start = 0.001;
      r.step = 0.3;
      r.max_passes = 10;
      r.node_map = 2;
      r.strict_boundary = 1;
      set.c.method = kHevAdaptive;
      set.c.request = &r;
      const int32_t n = static_cast<int32_t>(b.size());
      std::vector<double> separate(static_cast<size_t>(n));
      set.c.raise_first = 1;
      double p_separate = 0;
      ASSERT_EQ(lik_hev_set_prob(&set.c, &p_separate), 0);
      for (int32_t k = 0; k < n; ++k) {
        set.select(k);
        set.c.raise_first = 1;
        ASSERT_EQ(lik_hev_set_deriv(&set.c, &separate[static_cast<size_t>(k)]), 0) << k;
      }
      std::vector<uint64_t> keys(static_cast<size_t>(slots));
      std::vector<double> values(static_cast<size_t>(slots) * (n + 1)), spare(static_cast<size_t>(n) + 1);
      HevNodeMemo memo{slots, 0, n, keys.data(), values.data(), spare.data()};
      set.c.memo = &memo;
      std::vector<double> shared(static_cast<size_t>(n));
      double p_shared = 0;
      ASSERT_EQ(lik_hev_adaptive_all(&set.c, n, &p_shared, shared.data()), 0);
      EXPECT_TRUE(same_bits(p_shared, p_separate)) << p_shared << " vs " << p_separate;
      for (int32_t k = 0; k < n; ++k)
        EXPECT_TRUE(same_bits(shared[static_cast<size_t>(k)], separate[static_cast<size_t>(k)]))
            << k << ": " << shared[static_cast<size_t>(k)] << " vs " << separate[static_cast<size_t>(k)];
      EXPECT_EQ(shared[2 + 2], 0.0);  // scale parameter 2 is in no row of the set
      if (slots > 2) {
        EXPECT_GT(memo.used, 10);
      }
    }
  }
}

TEST(LikHevNodes, NodeTermDifferencesAgainstTheNodeDerivative) {
  struct Point {
    const char* what;
    bool listed;
    std::vector<double> b;
    double x;
    double h_scale;  // step of the chosen scale; the clamp region needs a small one
  };
  const std::vector<Point> points = {
      {"x = 0.3", false, {0.7, -0.4, 1.3, 0.8, 1.1}, 0.3, 1e-6},
      {"x = 2.5", false, {0.7, -0.4, 1.3, 0.8, 1.1}, 2.5, 1e-6},
      {"x = 1.7, listed", true, {0.7, -0.4, 0.6, 1.5, 0.9}, 1.7, 1e-6},
      {"clamp region near x = 1", true, {0.7, -0.4, 5e-8, 0.8, 1.1}, 1.0 + 1e-7, 1e-11},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.what);
    ManualSet set = sample_set();
    set.listed = p.listed;
    set.build(p.b);
    const double g = lik_hev_node_term(1.0, p.x, &set.c);
    EXPECT_GT(g, 1e-6);
    EXPECT_LT(g, 1.0 - 1e-6);
    for (int32_t i = 0; i < static_cast<int32_t>(p.b.size()); ++i) {
      const double h = i == set.L ? p.h_scale : 1e-6 * std::max(1.0, std::fabs(p.b[i]));
      std::vector<double> b = p.b;
      b[i] += h;
      set.build(b);
      const double up = lik_hev_node_term(1.0, p.x, &set.c);
      b[i] = p.b[i] - h;
      set.build(b);
      const double down = lik_hev_node_term(1.0, p.x, &set.c);
      set.build(p.b);
      set.select(i);
      const double analytic = lik_hev_node_deriv(1.0, p.x, &set.c);
      const double numeric = (up - down) / (2 * h);
      EXPECT_NEAR(analytic, numeric, 1e-6 * std::max(1.0, std::fabs(numeric))) << "parameter " << i;
      if (i == set.L + 2) {
        EXPECT_EQ(analytic, 0.0) << "an absent alternative";
      }
    }
  }
}

// The fused Laguerre walk, on every CPU path, gives each sum the bits of
// its own node-by-node integral: for an ordinary set, one whose exponents
// pass the lane form's range, one whose sums reach the ceiling (g is 0 at
// its nodes), one whose terms pass ln DBL_MAX at some nodes, a rule whose
// nodes do not fill the last lanes with weights below the floor, and more
// coefficients and scales than one register holds; a NaN utility fails on
// every path.
TEST(LikHevNodes, FusedWalkMatchesTheOneParameterSums) {
  struct Case {
    const char* what;
    std::vector<std::vector<double>> x;  // the chosen row first
    std::vector<int32_t> m;              // empty: the sample set's
    std::vector<double> b;
    int32_t nodes = 40;
    int32_t floor_from = -1;  // nodes from here on weigh below the floor
    bool fails = false;
  };
  const std::vector<double> plain{0.7, -0.4, 1.3, 0.8, 1.1};
  const std::vector<double> unit{1.0, 0.3, 1.0, 1.0, 1.2};
  // Ten coefficients over twelve rows: the chosen alternative's scale and
  // eight others' (one repeated), a fixed one.
  std::vector<std::vector<double>> wide_x;
  std::vector<int32_t> wide_m{0};
  std::vector<double> wide_b;
  for (int32_t j = 0; j < 12; ++j) {
    std::vector<double> row;
    for (int32_t k = 0; k < 10; ++k) row.push_back(0.1 * ((j * 7 + k * 3) % 11) - 0.5);
    wide_x.push_back(row);
    if (j > 0) wide_m.push_back(j < 10 ? j - 1 : j == 10 ? 4 : kHevUnitScale);
  }
  for (int32_t k = 0; k < 10; ++k) wide_b.push_back(0.3 - 0.07 * k);
  for (int32_t k = 0; k < 9; ++k) wide_b.push_back(0.6 + 0.1 * k);
  const double nan = std::nan("");
  const Case cases[] = {
      {"ordinary", sample_set().x, {}, plain},
      {"exponents past the lane range", {{0, 0}, {703, 0}, {-0.5, 1}, {0.2, 0.3}}, {}, unit},
      {"sums at the ceiling", {{0, 0}, {356, 0}, {-0.5, 1}, {0.2, 0.3}}, {}, unit},
      {"terms beyond ln DBL_MAX", {{0, 0}, {712, 0}, {-0.5, 1}, {0.2, 0.3}}, {}, unit},
      {"13 nodes, the last 3 below the floor", sample_set().x, {}, plain, 13, 10},
      {"10 coefficients and 9 scales", wide_x, wide_m, wide_b},
      {"a NaN utility", {{0, 0}, {nan, 0}, {-0.5, 1}, {0.2, 0.3}}, {}, plain, 40, -1, true},
  };
  const LaneTable saved = num_lanes;
  for (uint32_t features : {0u, kHostCpuAvx, kHostCpuAvx | kHostCpuAvx512}) {
    if ((features & kHostCpuAvx) && !__builtin_cpu_supports("avx")) continue;
    if ((features & kHostCpuAvx512) && !__builtin_cpu_supports("avx512f")) {
      std::printf("the CPU has no AVX-512F: its path is not run\n");
      continue;
    }
    num_lanes_fill(features);
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.what) + (features & kHostCpuAvx512 ? ", AVX-512" : features ? ", AVX" : ", generic"));
      ManualSet set = sample_set();
      set.x = k.x;
      set.L = static_cast<int32_t>(k.x[0].size());
      if (!k.m.empty()) set.m = k.m;
      set.nodes = rule(k.nodes, &set.weights);
      for (int32_t q = k.floor_from; q >= 0 && q < k.nodes; ++q) set.weights[static_cast<size_t>(q)] = 1e-160;
      set.build(k.b);
      const int32_t n = static_cast<int32_t>(k.b.size());
      std::vector<double> sums(k.b.size(), -1.0);
      double p_all = 0.0;
      if (k.fails) {
        EXPECT_EQ(lik_hev_laguerre_all(&set.c, n, &p_all, sums.data()), 1);
        double p = 0.0;
        EXPECT_EQ(lik_hev_set_prob(&set.c, &p), 1);
        continue;
      }
      ASSERT_EQ(lik_hev_laguerre_all(&set.c, n, &p_all, sums.data()), 0);
      double p = 0.0;
      ASSERT_EQ(lik_hev_set_prob(&set.c, &p), 0);
      EXPECT_TRUE(same_bits(p, p_all));
      set.c.block_f = nullptr;  // node by node
      double p_nodes = 0.0;
      ASSERT_EQ(lik_hev_set_prob(&set.c, &p_nodes), 0);
      EXPECT_TRUE(same_bits(p_nodes, p_all)) << p_nodes << " vs " << p_all;
      for (int32_t i = 0; i < n; ++i) {
        set.select(i);
        double d = -1.0;
        ASSERT_EQ(lik_hev_set_deriv(&set.c, &d), 0);
        EXPECT_TRUE(same_bits(d, sums[i])) << i << ": " << d << " vs " << sums[i];
      }
      if (k.m.empty()) {
        EXPECT_EQ(sums[set.L + 2], 0.0);  // scale parameter 2 is in no row of the sample set
      }
    }
  }
  num_lanes = saved;
}

TEST_F(LikHevDeriv, OneRowSetsHaveNoCoefficientOrOwnScaleDerivative) {
  for (int32_t method : {INTEGRATE_LAGUERRE, INTEGRATE_HARDY}) {
    SCOPED_TRACE(method == INTEGRATE_HARDY ? "adaptive" : "Laguerre");
    LikSpec s = hev_spec(2, {1, 2, 3}, {0.3, -0.8, 1.4, 0.7});
    s.integrate = method;
    s.obs = {hev_obs({0.5, 1.0}, 1, 1, 2), hev_obs({-0.5, 2.0}, 1, 2, 3)};
    with(s, false, [&](LikHarness& h) {
      ASSERT_EQ(lik_hev_gradient(&h.ctx), 0);
      for (int32_t i = 0; i < h.n; ++i) {
        if (method == INTEGRATE_LAGUERRE) {
          EXPECT_EQ(h.gradient[i], 0.0) << i;
        } else {
          EXPECT_LT(std::fabs(h.gradient[i]), 1e-10) << i;
        }
      }
    });
  }
}

TEST_F(LikHevDeriv, ObjectiveIsTheLogLikelihoodBitForBit) {
  for (int32_t method : {INTEGRATE_LAGUERRE, INTEGRATE_HARDY}) {
    for (bool reader : {false, true}) {
      LikSpec s = random_hev_spec(31, 2, 12);
      s.integrate = method;
      with(s, reader, [&](LikHarness& h) {
        h.mo.objective = 123.0;
        ASSERT_EQ(lik_hev_gradient(&h.ctx), 0);
        const double objective = h.mo.objective;
        const double loglik = lik_hev_loglik(&h.ctx);
        EXPECT_TRUE(same_bits(objective, loglik)) << objective << " vs " << loglik;
      });
    }
  }
}

TEST_F(LikHevDeriv, TwoSetsAccumulateTheirOuterProducts) {
  LikSpec both = hev_spec(2, {1, 2, 3}, {0.3, -0.8, 1.4, 0.7});
  both.outer = true;
  both.obs = {hev_obs({0.5, 1.0}, 1, 1, 1), hev_obs({0.1, -1.0}, 0, 1, 2), hev_obs({-0.2, 0.4}, 0, 1, 3),
              hev_obs({-0.5, 2.0}, 0, 2, 1), hev_obs({0.7, 0.3}, 1, 2, 3)};
  auto gradient_of = [&](std::vector<std::vector<double>> obs) {
    LikSpec s = both;
    s.obs = std::move(obs);
    std::vector<double> g;
    with(s, false, [&](LikHarness& h) {
      EXPECT_EQ(lik_hev_gradient(&h.ctx), 0);
      g = h.gradient;
    });
    return g;
  };
  const auto g1 = gradient_of({both.obs[0], both.obs[1], both.obs[2]});
  const auto g2 = gradient_of({both.obs[3], both.obs[4]});
  with(both, true, [&](LikHarness& h) {
    ASSERT_EQ(lik_hev_gradient(&h.ctx), 0);
    for (int32_t i = 0; i < h.n; ++i) {
      EXPECT_NEAR(h.gradient[i], g1[i] + g2[i], 1e-14);
      for (int32_t j = 0; j <= i; ++j)
        EXPECT_NEAR(h.outer[packed_at(i, j)], g1[i] * g1[j] + g2[i] * g2[j], 1e-14) << i << "," << j;
    }
  });
}

// The adaptive integrals stop at an absolute change of 1e-4 (and a scale
// derivative's integrand changes sign), so they agree with the (here
// accurate) Laguerre sums only to a few 1e-3 on sets whose probabilities
// are moderate; a wrong integrand is off by far more.
TEST_F(LikHevDeriv, AdaptiveGradientAgreesWithTheLaguerreOne) {
  LikSpec s = hev_spec(2, {1, 2, 3}, {0.4, -0.3, 1.2, 0.8});
  s.obs = {hev_obs({0.5, 0.2}, 1, 1, 1), hev_obs({0.1, -0.4}, 0, 1, 2), hev_obs({-0.2, 0.4}, 0, 1, 3),
           hev_obs({-0.5, 0.3}, 0, 2, 1), hev_obs({0.3, 0.1}, 1, 2, 2), hev_obs({0.2, -0.1}, 0, 2, 3),
           hev_obs({0.6, -0.2}, 0, 3, 2), hev_obs({0.1, 0.5}, 1, 3, 3)};
  std::vector<double> laguerre;
  with(s, false, [&](LikHarness& h) {
    ASSERT_EQ(lik_hev_gradient(&h.ctx), 0);
    laguerre = h.gradient;
  });
  s.integrate = INTEGRATE_HARDY;
  with(s, true, [&](LikHarness& h) {
    ASSERT_EQ(lik_hev_gradient(&h.ctx), 0);
    for (int32_t i = 0; i < h.n; ++i) EXPECT_NEAR(h.gradient[i], laguerre[i], 6e-3) << i;
  });
}

TEST_F(LikHevDeriv, FailuresOfTheGradientPass) {
  LikSpec s = random_hev_spec(51, 1, 6);
  with(s, false, [&](LikHarness& h) {
    // The problem must hold one parameter per free scale.
    h.ms.problem_n = h.n - 1;
    h.mo.objective = 5.0;
    EXPECT_EQ(lik_hev_gradient(&h.ctx), 1);
    EXPECT_TRUE(same_bits(h.mo.objective, missing_value()));
    h.ms.problem_n = h.n;
    // A chosen probability that underflows.
    h.params[0] = 800.0;
    EXPECT_EQ(lik_hev_gradient(&h.ctx), 1);
    EXPECT_TRUE(same_bits(h.mo.objective, missing_value()));
    // A NaN probability fails the same way, never reaching the logarithm.
    h.params[0] = 0.1;
    h.params[1] = NAN;
    EXPECT_EQ(lik_hev_gradient(&h.ctx), 1);
    EXPECT_TRUE(same_bits(h.mo.objective, missing_value()));
    EXPECT_TRUE(same_bits(lik_hev_loglik(&h.ctx), missing_value()));
  });
}

TEST_F(LikHevDeriv, ManyEvaluationsTakeNoMorePoolBlocks) {
  for (int32_t method : {INTEGRATE_LAGUERRE, INTEGRATE_HARDY}) {
    LikSpec s = random_hev_spec(61, 2, 4);
    s.integrate = method;
    s.outer = true;
    with(s, false, [&](LikHarness& h) {
      ASSERT_EQ(lik_hev_gradient(&h.ctx), 0);
      const int64_t blocks = h.pool_blocks();
      for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(lik_hev_gradient(&h.ctx), 0);
        ASSERT_FALSE(std::isnan(lik_hev_loglik(&h.ctx)));
      }
      EXPECT_EQ(h.pool_blocks(), blocks);
    });
  }
}

}  // namespace
