// The probit's error structure, one set's rectangle and its derivatives,
// and the simulated log-likelihood and gradient over small BY groups: the
// differenced covariance against M Sigma M', derivatives against central
// differences, the binary closed form, the outer products, one fixture run
// over every draw storage and row mode, the failures, and the pool.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "abi/missing.h"
#include "host/host_vectors.h"
#include "host/module_globals.h"
#include "num/num_lanes.h"
#include "lik/lik_eval.h"
#include "num/num_normal.h"
#include "num/num_random.h"
#include "sim/sim_ghk.h"
#include "sim/sim_mnp.h"
#include "sim_harness.h"

namespace {

const double kMissing = missing_value();

bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

int64_t at(int32_t i, int32_t j) { return packed_at(i, j); }

double phi(double x) { return std::exp(-x * x / 2) * 0.3989422804014327; }

// A random BY group of `people` decision makers over the first J codes of
// 1 2 4 7 9 12, some lacking one alternative, with parameters that keep
// Sigma positive definite (|rho| <= 0.15).
MnpSpec random_mnp(uint32_t seed, int32_t J, bool explicit_uv, int32_t people = 12, int32_t k = 2) {
  static const int32_t all[] = {1, 2, 4, 7, 9, 12};
  MnpSpec s;
  s.k = k;
  s.codes.assign(all, all + J);
  if (explicit_uv) s.unit_variance = {s.codes[1], s.codes[0]};
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int32_t id = 1; id <= people; ++id) {
    std::vector<int32_t> present = s.codes;
    if (J >= 3 && id % 4 == 0) present.erase(present.begin() + id % J);
    const int32_t chosen = static_cast<int32_t>(std::uniform_int_distribution<size_t>(0, present.size() - 1)(gen));
    for (size_t a = 0; a < present.size(); ++a) {
      std::vector<double> o;
      for (int32_t i = 0; i < k; ++i) o.push_back(1.5 * u(gen));
      o.push_back(static_cast<int32_t>(a) == chosen ? 1.0 : 0.0);
      o.push_back(id);
      o.push_back(present[a]);
      s.obs.push_back(o);
    }
  }
  const int32_t listed = 2;
  for (int32_t i = 0; i < k; ++i) s.params.push_back(u(gen));
  for (int32_t i = 0; i < J - listed; ++i) s.params.push_back(1.05 + 0.35 * u(gen));
  for (int32_t i = 0; i < (J - 1) * (J - 2) / 2; ++i) s.params.push_back(0.15 * u(gen));
  return s;
}

// What the objective holds before a gradient pass, which must leave it.
constexpr double kUntouched = 12345.0;

struct Eval {
  double loglik = 0;
  double null_loglik = 0;
  double choice_sets = 0;
  int32_t gradient_rc = -1;
  double objective_after_gradient = 0;
  std::vector<double> gradient, outer;
  std::vector<PredictionRecord> records;
};

class SimMnp : public LikTest {
 protected:
  void with(const MnpSpec& spec, bool reader, const std::function<void(MnpHarness&)>& body, int32_t want = 0) {
    const int32_t code = step([&] {
      MnpHarness h(spec, reader, dir_ / "lib");
      body(h);
      host_step_end(0, 0);
    });
    EXPECT_EQ(code, want) << log;
  }
  Eval eval(const MnpSpec& spec, bool reader = false) {
    Eval e;
    with(spec, reader, [&](MnpHarness& h) {
      h.lik.ms.null_loglik = 99;
      e.loglik = sim_mnp_loglik(&h.ctx());
      e.null_loglik = h.lik.ms.null_loglik;
      e.choice_sets = h.lik.fit.choice_sets;
      e.records = h.records();
      h.lik.mo.predict = 0;
      h.lik.mo.eval_mode = 0;
      h.lik.mo.objective = kUntouched;
      e.gradient_rc = sim_mnp_gradient(&h.ctx());
      e.objective_after_gradient = h.lik.mo.objective;
      e.gradient = h.gradient;
      e.outer = h.outer;
    });
    return e;
  }
};

// Sigma from the layout: sigma_i on the diagonal (1 for listed codes),
// rho_ij below it, then M Sigma M' with the rows e_i - e_c of M.
std::vector<double> msm(const MnpSpec& s, int32_t c) {
  const int32_t J = static_cast<int32_t>(s.codes.size());
  std::vector<int32_t> unit = s.unit_variance;
  if (unit.empty()) unit = {s.codes[J - 2], s.codes[J - 1]};
  std::vector<double> sigma(J, 1.0), rho(static_cast<size_t>(J * J), 0.0);
  size_t next = static_cast<size_t>(s.k);
  for (int32_t i = 0; i < J; ++i)
    if (std::find(unit.begin(), unit.end(), s.codes[i]) == unit.end()) sigma[i] = s.params[next++];
  for (int32_t i = 0; i < J; ++i) {
    rho[i * J + i] = 1.0;
    for (int32_t j = 0; j < i; ++j) {
      if (s.codes[i] == unit.back() || s.codes[j] == unit.back()) continue;
      rho[i * J + j] = rho[j * J + i] = s.params[next++];
    }
  }
  std::vector<double> out;
  for (int32_t i = 0; i < J; ++i) {
    if (i == c) continue;
    for (int32_t j = 0; j < J; ++j) {
      if (j == c) continue;
      auto S = [&](int32_t a, int32_t b) { return rho[a * J + b] * sigma[a] * sigma[b]; };
      out.push_back(S(i, j) - S(i, c) - S(j, c) + S(c, c));
    }
  }
  return out;
}

TEST_F(SimMnp, DifferencedCovarianceIsMSigmaMForEveryReference) {
  for (int32_t J = 2; J <= 6; ++J) {
    for (bool explicit_uv : {false, true}) {
      for (bool unit : {false, true}) {
        SCOPED_TRACE("J = " + std::to_string(J) + (explicit_uv ? " explicit" : " default") + (unit ? " unit" : ""));
        MnpSpec s = random_mnp(J, J, explicit_uv, 1);
        // sigma 1 and rho 0 everywhere: 2 on the diagonal, 1 off it.
        if (unit)
          for (size_t i = s.k; i < s.params.size(); ++i) s.params[i] = i < s.k + J - 2u ? 1.0 : 0.0;
        with(s, false, [&](MnpHarness& h) {
          sim_mnp_std_corr(&h.ctx());
          const int32_t d = J - 1;
          std::vector<double> packed(d * (d + 1) / 2, -1), full(d * d, -1);
          for (int32_t c = 0; c < J; ++c) {
            sim_mnp_diff_cov(J, c, h.lik.ms.std_corr, packed.data());
            sim_mnp_diff_cov_full(J, c, h.lik.ms.std_corr, full.data());
            const std::vector<double> want = msm(s, c);
            for (int32_t i = 0; i < d; ++i)
              for (int32_t j = 0; j < d; ++j) {
                EXPECT_NEAR(full[i * d + j], want[i * d + j], 1e-14) << c << " " << i << " " << j;
                EXPECT_EQ(full[i * d + j], packed[at(i, j)]);
                if (unit) {
                  EXPECT_EQ(full[i * d + j], i == j ? 2.0 : 1.0);
                }
              }
          }
        });
      }
    }
  }
}

// dOmega, dL and the limits' derivatives of one set against central
// differences of Omega and of the log-likelihood's factor.
TEST_F(SimMnp, SetDerivativesMatchDifferences) {
  for (int32_t J : {3, 5}) {
    SCOPED_TRACE(J);
    MnpSpec s = random_mnp(100 + J, J, J == 5, 1);
    with(s, false, [&](MnpHarness& h) {
      ProcContext* ctx = &h.ctx();
      GhkState* g = h.ghk();
      const int32_t d = J - 1, dd = d * (d + 1) / 2, k = s.k;
      const int32_t q = h.n() - k;
      std::vector<const double*> rows;
      for (int32_t r = 0; r < J; ++r) rows.push_back(h.memory_rows.data() + 1 + r * h.lik.ms.row_stride + 1);
      const int32_t code_column = k + 2;
      std::vector<double> out(h.n());
      for (int32_t c = 0; c < J; ++c) {
        sim_mnp_std_corr(ctx);
        ASSERT_EQ(sim_mnp_set_gradient(ctx, rows.data(), J, code_column, c, 0.0, out.data()), 0);
        const std::vector<double> dom(g->cov_square_grad, g->cov_square_grad + q * d * d);
        const std::vector<double> dl(g->chol_grad, g->chol_grad + q * dd);
        for (int32_t e = 0, kk = 0; e < J; ++e) {
          if (e == c) continue;
          for (int32_t i = 0; i < k; ++i) EXPECT_EQ(g->upper_grad[kk * k + i], rows[c][i] - rows[e][i]);
          ++kk;
        }
        for (int32_t p = 0; p < q; ++p) {
          const double theta = h.params[k + p], step = 1e-6;
          std::vector<double> om[2], l[2];
          for (int32_t side = 0; side < 2; ++side) {
            h.params[k + p] = theta + (side ? -step : step);
            sim_mnp_std_corr(ctx);
            om[side].resize(d * d);
            sim_mnp_diff_cov_full(J, c, h.lik.ms.std_corr, om[side].data());
            ASSERT_EQ(sim_mnp_set_setup(ctx, rows.data(), J, code_column, c), 0);
            l[side].assign(g->chol, g->chol + dd);
          }
          h.params[k + p] = theta;
          for (int32_t i = 0; i < d * d; ++i)
            EXPECT_NEAR(dom[p * d * d + i], (om[0][i] - om[1][i]) / (2 * step), 1e-8) << "dOmega " << p;
          for (int32_t i = 0; i < dd; ++i)
            EXPECT_NEAR(dl[p * dd + i], (l[0][i] - l[1][i]) / (2 * step), 1e-8) << "dL " << p;
        }
      }
    });
  }
}

TEST_F(SimMnp, SetLimitsAndSetupFailures) {
  MnpSpec s = random_mnp(5, 4, false, 1);
  with(s, false, [&](MnpHarness& h) {
    ProcContext* ctx = &h.ctx();
    GhkState* g = h.ghk();
    std::vector<const double*> rows;
    for (int32_t r = 0; r < 4; ++r) rows.push_back(h.memory_rows.data() + 1 + r * h.lik.ms.row_stride + 1);
    const int32_t code_column = s.k + 2;
    sim_mnp_std_corr(ctx);
    // Alternative 7 lacks a row: its dimension stays infinite; the chosen
    // alternative's own row gives no limit.
    ASSERT_EQ(sim_mnp_set_setup(ctx, rows.data(), 3, code_column, 1), 0);
    EXPECT_EQ(g->upper[2], DBL_MAX);
    EXPECT_EQ(g->lower[0], -DBL_MAX);
    const double* b = h.params.data();
    EXPECT_DOUBLE_EQ(g->upper[0], (rows[1][0] - rows[0][0]) * b[0] + (rows[1][1] - rows[0][1]) * b[1]);
    EXPECT_EQ(sim_mnp_set_setup(ctx, rows.data(), 3, code_column, 3), 1);  // 7 has no row
    // A code that is not the model's.
    std::vector<double> odd(rows[2], rows[2] + s.k + 3);
    odd[code_column] = 3.0;
    std::vector<const double*> bad = {rows[0], rows[1], odd.data()};
    EXPECT_EQ(sim_mnp_set_setup(ctx, bad.data(), 3, code_column, 0), 1);
    // The truncated code counts: 4.9 is alternative 4.
    odd[code_column] = 4.9;
    EXPECT_EQ(sim_mnp_set_setup(ctx, bad.data(), 3, code_column, 2), 0);
    // rho_21 = 0.99 with sigma_1 = sigma_2 = 1 relative to 1: Omega's
    // second pivot 0.02 passes SINGULAR=1e-8 and fails 0.1.
    std::vector<double> p = h.params;
    h.params[s.k] = 1.0, h.params[s.k + 1] = 1.0;
    h.params[s.k + 2] = 0.99, h.params[s.k + 3] = 0.0, h.params[s.k + 4] = 0.0;
    sim_mnp_std_corr(ctx);
    EXPECT_EQ(sim_mnp_set_setup(ctx, rows.data(), 4, code_column, 0), 0);
    h.lik.mo.singular = 0.1;
    EXPECT_EQ(sim_mnp_set_setup(ctx, rows.data(), 4, code_column, 0), 1);
    std::vector<double> out(h.n());
    EXPECT_EQ(sim_mnp_set_gradient(ctx, rows.data(), 4, code_column, 0, 0.0, out.data()), 0);
    EXPECT_EQ(sim_mnp_set_gradient(ctx, rows.data(), 4, code_column, 0, 0.1, out.data()), 1);
    h.lik.mo.singular = 1e-8;
    h.params = p;
  });
}

// Central differences of the simulated log-likelihood, h = 1e-5 max(1, |theta|).
TEST_F(SimMnp, GradientMatchesCentralDifferences) {
  for (int32_t J = 2; J <= 5; ++J)
    for (bool explicit_uv : {false, true})
      for (int32_t kind : {int32_t{DRAWS_HALTON}, int32_t{DRAWS_PSEUDO}})
        for (Storage storage : {Storage::kMemory, Storage::kFile, Storage::kFly}) {
          SCOPED_TRACE("J = " + std::to_string(J) + (explicit_uv ? " explicit" : " default") + " kind " +
                       std::to_string(kind) + " storage " + std::to_string(static_cast<int>(storage)));
          MnpSpec s = random_mnp(1000 * J + kind, J, explicit_uv, 10);
          s.kind = kind;
          s.storage = storage;
          s.draws = 6;
          s.outer = true;
          with(s, false, [&](MnpHarness& h) {
            ASSERT_EQ(sim_mnp_gradient(&h.ctx()), 0);
            const std::vector<double> g = h.gradient;
            for (int32_t i = 0; i < h.n(); ++i) {
              const double theta = h.params[i], step = 1e-5 * std::max(1.0, std::fabs(theta));
              h.params[i] = theta + step;
              const double up = sim_mnp_loglik(&h.ctx());
              h.params[i] = theta - step;
              const double down = sim_mnp_loglik(&h.ctx());
              h.params[i] = theta;
              const double numeric = (up - down) / (2 * step);
              EXPECT_NEAR(g[i], numeric, 1e-6 * std::max(1.0, std::fabs(numeric))) << i;
            }
          });
        }
}

// J = 2: ln Phi(b) with b = (x_c - x_o)'beta / sqrt(2), whatever the draws.
TEST_F(SimMnp, BinaryIsTheClosedFormForAnyDraws) {
  MnpSpec s = random_mnp(77, 2, false, 15, 3);
  double ll = 0;
  std::vector<double> grad(3, 0.0);
  for (size_t r = 0; r < s.obs.size(); r += 2) {
    const auto& c = s.obs[r][3] == 1.0 ? s.obs[r] : s.obs[r + 1];
    const auto& o = s.obs[r][3] == 1.0 ? s.obs[r + 1] : s.obs[r];
    double b = 0;
    for (int32_t i = 0; i < 3; ++i) b += (c[i] - o[i]) * s.params[i];
    b /= std::sqrt(2.0);
    ll += std::log(num_normal_cdf(b));
    for (int32_t i = 0; i < 3; ++i) grad[i] += phi(b) / num_normal_cdf(b) * (c[i] - o[i]) / std::sqrt(2.0);
  }
  for (int32_t R : {1, 50})
    for (int32_t kind : {int32_t{DRAWS_HALTON}, int32_t{DRAWS_PSEUDO}}) {
      s.draws = R;
      s.kind = kind;
      s.seed = 3 + R;
      const Eval e = eval(s);
      EXPECT_NEAR(e.loglik, ll, 1e-13 * std::fabs(ll));
      ASSERT_EQ(e.gradient_rc, 0);
      for (int32_t i = 0; i < 3; ++i) EXPECT_NEAR(e.gradient[i], grad[i], 1e-13 * std::max(1.0, std::fabs(grad[i])));
    }
}

// The outer products are the sum of the per-set gradients' g g': each set
// alone, as a one-set group that starts its Halton draws where its block
// starts, gives its g.
TEST_F(SimMnp, OuterProductsSumTheSetGradients) {
  MnpSpec s = random_mnp(31, 4, true, 6);
  s.outer = true;
  const Eval all = eval(s);
  ASSERT_EQ(all.gradient_rc, 0);
  const int32_t n = static_cast<int32_t>(all.gradient.size());
  std::vector<double> sum(n * (n + 1) / 2, 0.0), gsum(n, 0.0);
  for (int32_t id = 1; id <= 6; ++id) {
    MnpSpec one = s;
    one.obs.clear();
    for (const auto& o : s.obs)
      if (o[s.k + 1] == id) one.obs.push_back(o);
    one.halton_start = s.halton_start + (id - 1) * s.draws;
    const Eval e = eval(one);
    ASSERT_EQ(e.gradient_rc, 0);
    for (int32_t i = 0; i < n; ++i) {
      gsum[i] += e.gradient[i];
      for (int32_t j = 0; j <= i; ++j) sum[at(i, j)] += e.gradient[i] * e.gradient[j];
    }
  }
  for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(all.gradient[i], gsum[i], 1e-12 * std::max(1.0, std::fabs(gsum[i])));
  for (size_t i = 0; i < sum.size(); ++i) EXPECT_NEAR(all.outer[i], sum[i], 1e-12 * std::max(1.0, std::fabs(sum[i])));
}

// One group with a decision maker without responses, a set lacking an
// alternative, a missing regressor and a row lacking only its response.
MnpSpec mixed_fixture() {
  MnpSpec s;
  s.k = 2;
  s.codes = {1, 2, 4, 7};
  s.draws = 7;
  s.params = {0.6, -0.4, 1.3, 0.8, 0.2, -0.1, 0.15};
  const double N = NAN;
  s.obs = {
      {0.1, 1.0, 1, 1, 1}, {0.5, -0.2, 0, 1, 2}, {-0.3, 0.4, 0, 1, 4}, {1.2, 0.0, 0, 1, 7},
      {0.2, 0.3, N, 2, 1}, {0.4, 0.1, N, 2, 2}, {0.0, 0.9, N, 2, 4}, {0.7, 0.5, N, 2, 7},
      {0.3, 0.2, 0, 3, 1}, {-0.6, 0.1, 1, 3, 2}, {0.9, 0.4, 0, 3, 7},
      {N, 0.2, 0, 4, 1}, {0.1, 0.8, 0, 4, 2}, {0.5, 0.5, 1, 4, 4}, {0.2, -0.7, 0, 4, 7},
      {0.4, 0.4, 0, 5, 1}, {-0.1, 0.6, N, 5, 2}, {0.8, -0.3, 0, 5, 4}, {0.3, 0.3, 1, 5, 7},
      {0.6, 0.1, 1, 6, 1}, {0.2, 0.2, 0, 6, 2}, {0.1, -0.5, 0, 6, 4}, {-0.4, 0.3, 0, 6, 7},
  };
  return s;
}

TEST_F(SimMnp, OneFixtureGivesTheSameBitsInEveryStorageAndRowMode) {
  for (int32_t kind : {int32_t{DRAWS_HALTON}, int32_t{DRAWS_PSEUDO}}) {
    SCOPED_TRACE(kind);
    MnpSpec s = mixed_fixture();
    s.kind = kind;
    s.predict = true;
    s.fit_statistics = true;
    s.outer = true;
    std::vector<Eval> runs;
    for (Storage storage : {Storage::kMemory, Storage::kFile, Storage::kFly})
      for (bool reader : {false, true}) {
        s.storage = storage;
        runs.push_back(eval(s, reader));
      }
    const Eval& first = runs[0];
    ASSERT_EQ(first.gradient_rc, 0);
    EXPECT_EQ(first.choice_sets, 5);
    EXPECT_EQ(first.records.size(), 22u);  // every row but the one without its regressor
    for (const Eval& e : runs) {
      EXPECT_TRUE(same_bits(e.loglik, first.loglik));
      EXPECT_TRUE(same_bits(e.null_loglik, first.null_loglik));
      EXPECT_EQ(e.objective_after_gradient, kUntouched);  // the gradient forms no objective
      EXPECT_EQ(e.gradient, first.gradient);
      EXPECT_EQ(e.outer, first.outer);
      ASSERT_EQ(e.records.size(), first.records.size());
      EXPECT_EQ(std::memcmp(e.records.data(), first.records.data(), e.records.size() * sizeof(PredictionRecord)), 0);
    }
    // The final evaluation's log-likelihood is the fit's.
    MnpSpec plain = s;
    plain.predict = false;
    plain.fit_statistics = false;
    EXPECT_TRUE(same_bits(eval(plain).loglik, first.loglik));
    // The chosen rows' records are the unclamped probabilities of the
    // log-likelihood (sets 1, 3, 4 and 6: rows 0, 9, 12, 18 of the records);
    // set 5's prediction also sees its row without a response.
    double ll = 0;
    for (size_t r : {0u, 9u, 12u, 18u}) ll += std::log(first.records[r].probability);
    double set5 = 0;
    {
      MnpSpec only5 = plain;
      only5.obs.assign(plain.obs.begin() + 15, plain.obs.begin() + 19);
      only5.obs.erase(only5.obs.begin() + 1);
      only5.halton_start = plain.halton_start + 4 * plain.draws;
      only5.seed = static_cast<int32_t>(sim_mnp_block_state(DRAWS_PSEUDO, plain.seed, 0, plain.draws, 2, 4));
      set5 = eval(only5).loglik;
    }
    EXPECT_NEAR(first.loglik, ll + set5, 1e-13);
    for (const PredictionRecord& r : first.records) EXPECT_FALSE(std::isnan(r.linear_predictor));
  }
}

// The simulator's replication loop on the scalar path (no lane room), on
// the lanes compiled for every CPU and on the AVX lanes: the same
// log-likelihood, gradient, outer products and records, bit for bit.
TEST_F(SimMnp, EveryReplicationLoopGivesTheSameBits) {
  struct Variant {
    const char* name;
    bool lanes;
    uint32_t features;
  };
  const Variant variants[] = {
      {"scalar", false, 0u}, {"generic lanes", true, 0u}, {"AVX lanes", true, kHostCpuAvx}};
  const LaneTable saved = num_lanes;
  MnpSpec mixed = mixed_fixture();
  mixed.predict = true;
  mixed.outer = true;
  MnpSpec wide = random_mnp(41, 5, true, 10);
  wide.draws = 13;
  wide.outer = true;
  for (MnpSpec s : {mixed, wide}) {
    for (int32_t kind : {int32_t{DRAWS_HALTON}, int32_t{DRAWS_PSEUDO}}) {
      SCOPED_TRACE(std::to_string(s.codes.size()) + " alternatives, kind " + std::to_string(kind));
      s.kind = kind;
      std::vector<Eval> runs;
      for (const Variant& v : variants) {
        if (v.features != 0 && !__builtin_cpu_supports("avx")) continue;
        Eval e;
        with(s, false, [&](MnpHarness& h) {
          GhkState* g = h.ghk();
          ASSERT_NE(g->lane_work, nullptr) << "the model set-up gives the lanes room";
          if (!v.lanes) g->lane_work = nullptr;
          num_lanes_fill(v.features);
          e.loglik = sim_mnp_loglik(&h.ctx());
          e.records = h.records();
          h.lik.mo.predict = 0;
          h.lik.mo.eval_mode = 0;
          e.gradient_rc = sim_mnp_gradient(&h.ctx());
          e.gradient = h.gradient;
          e.outer = h.outer;
          num_lanes = saved;
        });
        runs.push_back(e);
      }
      const Eval& first = runs[0];
      ASSERT_EQ(first.gradient_rc, 0);
      EXPECT_FALSE(std::isnan(first.loglik));
      for (size_t i = 1; i < runs.size(); ++i) {
        SCOPED_TRACE(variants[i].name);
        const Eval& e = runs[i];
        EXPECT_TRUE(same_bits(e.loglik, first.loglik)) << e.loglik << " " << first.loglik;
        EXPECT_EQ(e.gradient_rc, 0);
        EXPECT_EQ(e.gradient, first.gradient);
        EXPECT_EQ(e.outer, first.outer);
        ASSERT_EQ(e.records.size(), first.records.size());
        if (!e.records.empty()) {
          EXPECT_EQ(std::memcmp(e.records.data(), first.records.data(), e.records.size() * sizeof(PredictionRecord)), 0);
        }
      }
    }
  }
}

TEST_F(SimMnp, ValueAndGradientTogetherGiveTheValueAloneBitForBit) {
  for (int32_t J : {2, 3, 5}) {
    MnpSpec s = random_mnp(9 * J, J, false, 8);
    with(s, false, [&](MnpHarness& h) {
      const double alone = sim_mnp_loglik(&h.ctx());
      ASSERT_EQ(sim_mnp_evaluate(&h.ctx(), kLikValue | kLikGradient), 0);
      EXPECT_TRUE(same_bits(h.lik.mo.objective, alone));
      const std::vector<double> g = h.gradient;
      ASSERT_EQ(sim_mnp_evaluate(&h.ctx(), kLikGradient), 0);
      EXPECT_EQ(h.gradient, g);
      EXPECT_TRUE(same_bits(sim_mnp_loglik(&h.ctx()), alone));
      EXPECT_EQ(sim_mnp_evaluate(&h.ctx(), kLikValue | kLikHessian), 1);
    });
  }
}

// A row whose code is not the model's: every row of its set gets a missing
// probability with its linear predictor, and the log-likelihood is missing
// when the set has a chosen row. A pivot at or below SINGULAR= makes it
// missing too; the gradient's factor knows no SINGULAR=.
TEST_F(SimMnp, UnknownCodesAndSingularCovariances) {
  MnpSpec s = mixed_fixture();
  s.obs[21][4] = 3;  // set 6's third row
  s.predict = true;
  for (bool chosen : {false, true}) {
    MnpSpec t = s;
    if (!chosen)
      for (int32_t r = 19; r < 23; ++r) t.obs[r][2] = 0;
    const Eval e = eval(t);
    ASSERT_EQ(e.records.size(), 22u);
    for (size_t r = 18; r < 22; ++r) {
      EXPECT_TRUE(same_bits(e.records[r].probability, kMissing)) << r;
      const auto& o = t.obs[r + 1];
      EXPECT_NEAR(e.records[r].linear_predictor, o[0] * s.params[0] + o[1] * s.params[1], 1e-15);
    }
    EXPECT_EQ(std::isnan(e.loglik), chosen);
    if (chosen) {
      EXPECT_TRUE(same_bits(e.loglik, kMissing));
    }
    EXPECT_FALSE(std::isnan(e.records[0].probability));
  }
  MnpSpec singular = mixed_fixture();
  singular.params = {0.6, -0.4, 1.0, 1.0, 0.99, 0.0, 0.0};
  singular.singular = 0.1;
  const Eval e = eval(singular);
  EXPECT_TRUE(same_bits(e.loglik, kMissing));
  // The gradient pass forms no log-likelihood, so the singular covariance
  // that leaves the value missing does not fail it.
  EXPECT_EQ(e.gradient_rc, 0);
  with(singular, false, [&](MnpHarness& h) { EXPECT_EQ(sim_mnp_evaluate(&h.ctx(), kLikGradient), 0); });
}

// A set without a chosen row: the log-likelihood passes over it, the
// gradient fails.
TEST_F(SimMnp, SetWithoutChosenRowFailsOnlyTheGradient) {
  MnpSpec s = mixed_fixture();
  for (int32_t r = 19; r < 23; ++r) s.obs[r][2] = 0;
  const Eval e = eval(s);
  EXPECT_FALSE(std::isnan(e.loglik));
  EXPECT_EQ(e.choice_sets, 4);
  EXPECT_EQ(e.gradient_rc, 1);
}

TEST_F(SimMnp, PredictionPassRefusesSetsLargerThanJ) {
  MnpSpec s = mixed_fixture();
  s.obs.insert(s.obs.begin() + 4, {0.5, 0.5, NAN, 1, 2});  // a fifth row for decision maker 1
  s.predict = true;
  for (bool reader : {false, true}) {
    with(s, reader, [&](MnpHarness& h) { sim_mnp_loglik(&h.ctx()); }, 1020);
    EXPECT_TRUE(logged("ERROR: [688/348]")) << log;
  }
}

TEST_F(SimMnp, FailedDrawsReadsAndMissingBlocksFailTheEvaluation) {
  MnpSpec s = mixed_fixture();
  s.storage = Storage::kFile;
  // The harness writes the draws; the evaluations read them: the third
  // read fails, and the step ends as a failed service.
  hs.settings().fails = {{"host_file_read", 3}};
  with(s, false, [&](MnpHarness& h) { sim_mnp_loglik(&h.ctx()); }, 1020);
  EXPECT_TRUE(logged("[129/9020]")) << log;
  hs.settings().fails.clear();
  for (Storage storage : {Storage::kMemory, Storage::kFile}) {
    s.storage = storage;
    with(s, false, [&](MnpHarness& h) {
      EXPECT_EQ(h.lik.ms.draw_block_count, 6);
      h.lik.ms.draw_block_count = 5;
      EXPECT_TRUE(same_bits(sim_mnp_loglik(&h.ctx()), kMissing));
      EXPECT_EQ(sim_mnp_gradient(&h.ctx()), 1);
    });
  }
}

// Pseudo-random draws on the fly leave the generator where storing them does.
TEST_F(SimMnp, OnTheFlyPassLeavesTheStoredSeed) {
  MnpSpec s = mixed_fixture();
  s.kind = DRAWS_PSEUDO;
  int32_t stored = 0;
  s.storage = Storage::kMemory;
  with(s, false, [&](MnpHarness& h) { stored = h.lik.ms.random_state; });
  s.storage = Storage::kFly;
  with(s, false, [&](MnpHarness& h) {
    sim_mnp_loglik(&h.ctx());
    EXPECT_EQ(h.lik.ms.random_state, stored);
    h.lik.ms.random_state = 0;
    sim_mnp_gradient(&h.ctx());
    EXPECT_EQ(h.lik.ms.random_state, stored);
  });
  int32_t seed = s.seed;
  for (int32_t i = 0; i < 6 * s.draws * 2; ++i) num_uniform(&seed);
  EXPECT_EQ(stored, seed);
}

TEST_F(SimMnp, EvaluationsTakeNoPoolMemory) {
  MnpSpec s = mixed_fixture();
  s.predict = true;
  s.fit_statistics = true;
  s.outer = true;
  for (Storage storage : {Storage::kFile, Storage::kFly}) {
    s.storage = storage;
    with(s, storage == Storage::kFly, [&](MnpHarness& h) {
      sim_mnp_loglik(&h.ctx());
      const int64_t blocks = h.pool_blocks();
      for (int i = 0; i < 1000; ++i) {
        sim_mnp_loglik(&h.ctx());
        sim_mnp_gradient(&h.ctx());
      }
      EXPECT_EQ(h.pool_blocks(), blocks);
      EXPECT_EQ(h.records().size(), 22u);
    });
  }
}

}  // namespace
