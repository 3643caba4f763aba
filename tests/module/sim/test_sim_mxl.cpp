// Mixed-logit simulated likelihood and gradient on the likelihood harness:
// probabilities of binary sets against their integrals, closed forms of
// small sets, the conditional logit as the all-fixed case, central
// differences for every coefficient and error-component kind, the
// outer products, the draw storages and row modes giving the same bits,
// prediction records, and the failures.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <string>

#include "abi/missing.h"
#include "core/setup_records.h"
#include "host/host_vectors.h"
#include "host/module_globals.h"
#include "num/num_lanes.h"
#include "host/rt_dsio.h"
#include "lik/lik_cl.h"
#include "lik/lik_eval.h"
#include "lik_harness.h"
#include "lik_random.h"
#include "mxl_param_table.h"
#include "model/mdl_draws.h"
#include "sim/sim_mxl.h"

namespace {

// One mixed-logit BY group: observations as the harness takes them (k
// regressors, response, ID, alternative, then the error components).
struct MxlSpec {
  LikSpec lik;
  std::vector<int32_t> kinds;  // CoefDist per regressor
  int32_t normal_ecs = 0;
  int32_t uniform_ecs = 0;
  int32_t R = 10;
  int32_t draw_kind = DRAWS_HALTON;
  int32_t storage = DRAWS_IN_MEMORY;
  int32_t seed = 12345;
  int32_t halton_start = 11;
  std::vector<double> params;
};

// The harness completed into a mixed-logit model run, with its draws made
// as the second data pass makes them.
struct MxlRun {
  MxlRun(const MxlSpec& s, bool reader, const std::filesystem::path& dir)
      : spec(s), lik(with_extra(s)), h(lik, reader, dir), table(s.kinds, s.normal_ecs, s.uniform_ecs) {
    ModelState& ms = h.ms;
    EXPECT_EQ(table.rc, 0);
    ms.param_table = table.table;
    kinds = s.kinds;
    ms.draw_codes = kinds.data();
    ms.n_coef = s.lik.k;
    ms.has_id = 1;
    ms.choice_cols = s.lik.nchoice ? 0 : 1;
    ms.n_draws = s.R;
    ms.seed = s.seed;
    ms.random_state = -1;
    ms.halton_start = s.halton_start;
    h.mo.model_type = MODEL_MXL;
    h.mo.draw_kind = s.draw_kind;
    h.mo.draw_storage = s.storage;
    mspec.normal_ec_count = s.normal_ecs;
    mspec.uniform_ec_count = s.uniform_ecs;
    mspec.model_type = MODEL_MXL;
    entry.specs = &mspec;
    entry.spec_count = 1;
    h.run.model_cur = &entry;
    MdlDrawLayout layout;
    mdl_draws_layout(&h.ctx, &layout);
    bases.assign(static_cast<size_t>(std::max(1, mdl_draws_halton_dims(&layout))), 0);
    mdl_draws_make_bases(mdl_draws_halton_dims(&layout), bases.data());
    ms.halton_bases = bases.data();
    mdl_draws_layout(&h.ctx, &layout);
    n = 0;
    for (int32_t k : kinds) n += k == COEF_FIXED ? 1 : 2;
    n += s.normal_ecs + s.uniform_ecs;
    ms.problem_n = n;
    params = s.params;
    params.resize(static_cast<size_t>(n), 0.0);
    gradient.assign(static_cast<size_t>(n), -7.0);
    outer.assign(static_cast<size_t>(n * (n + 3) / 2), -7.0);
    ms.params = params.data();
    ms.gradient = gradient.data();
    ms.outer_products = outer.data();
    if (s.storage != DRAWS_ON_THE_FLY) make_draws(layout);
  }

  static LikSpec with_extra(const MxlSpec& s) {
    LikSpec l = s.lik;
    l.extra = s.normal_ecs + s.uniform_ecs;
    return l;
  }

  // The blocks by the model set-up's own routine, over the rows as the
  // second data pass holds them.
  void make_draws(const MdlDrawLayout& layout) {
    const LikSpec l = with_extra(spec);
    const int32_t cols = l.k + 2 + (l.nchoice ? 0 : 1) + l.extra;
    const int32_t width = cols + 1;
    all_rows.assign(1, 0.0);
    for (const auto& o : l.obs) {
      all_rows.push_back(1.0);
      std::vector<double> v = o;
      v.resize(static_cast<size_t>(cols), NAN);
      all_rows.insert(all_rows.end(), v.begin(), v.end());
    }
    MdlDrawRows rows{};
    rows.first = all_rows.data() + 1;
    rows.count = static_cast<int64_t>(l.obs.size());
    rows.stride = width;
    rows.design_first = 1;
    rows.design_count = l.k;
    rows.id_pos = 1 + l.k + 1;
    rows.choice_pos = l.nchoice ? -1 : rows.id_pos + 1;
    rows.ec_count = l.extra;
    rows.ec_first = width - l.extra;
    const int64_t block = int64_t{layout.draw_count} * layout.width;
    draws.assign(static_cast<size_t>(std::max<int64_t>(1, block * rows.count)), 0.0);
    MdlDrawSink sink{draws.data(), nullptr};
    if (spec.storage == DRAWS_IN_FILE) {
      DsOpenDesc d;
      rt_utility_open_desc(&d);
      EXPECT_EQ(host_utility_open(&h.run.draws_file, &d), 0);
      sink.file = h.run.draws_file;
    }
    MdlDrawGen gen = mdl_draws_start(&h.ctx);
    int64_t blocks = 0;
    EXPECT_EQ(mdl_draws_store(&layout, &rows, &gen, &sink, &blocks), 0);
    h.ms.draw_block_count = blocks;
    h.ms.stored_draws = draws.data();
    if (spec.draw_kind == DRAWS_PSEUDO) stored_seed = gen.seed;
  }

  MxlSpec spec;
  LikSpec lik;  // the harness keeps pointers into it
  LikHarness h;
  MxlParamTable table;  // the parameters' positions, as the model run's layout gives them
  ModelSpec mspec{};
  ModelChainEntry entry{};
  std::vector<int32_t> kinds, bases;
  std::vector<double> params, gradient, outer, draws, all_rows;
  int32_t n = 0;
  int32_t stored_seed = -1;
};

struct Result {
  int32_t rc = -1;
  double loglik = 0;
  double null_loglik = 0;
  double choice_sets = 0;
  int32_t rand_state = 0;
  int32_t stored_seed = 0;
  std::vector<double> gradient, outer;
  std::vector<PredictionRecord> records;
};

bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

class SimMxl : public LikTest {
 protected:
  void with(const MxlSpec& spec, bool reader, const std::function<void(MxlRun&)>& body) {
    const int32_t code = step([&] {
      MxlRun m(spec, reader, dir_ / "lib");
      body(m);
      host_step_end(0, 0);
    });
    EXPECT_EQ(code, 0) << log;
  }
  // The log-likelihood (with records when predicting), then the gradient.
  Result eval(const MxlSpec& spec, bool reader = false) {
    Result r;
    with(spec, reader, [&](MxlRun& m) {
      r.loglik = sim_mxl_loglik(&m.h.ctx);
      r.null_loglik = m.h.ms.null_loglik;
      r.choice_sets = m.h.fit.choice_sets;
      r.records = m.h.records();
      m.h.mo.predict = 0;
      r.rc = sim_mxl_gradient(&m.h.ctx);
      r.gradient = m.gradient;
      r.outer = m.outer;
      r.rand_state = m.h.ms.random_state;
      r.stored_seed = m.stored_seed;
    });
    return r;
  }
};

// Binary sets x_c = 1, x_j = 0: P = E[1 / (1 + e^-beta)].
MxlSpec binary(int32_t kind, double m, double s, int32_t R) {
  MxlSpec x;
  x.lik.k = 1;
  x.lik.alt_count = 2;
  x.lik.obs = {{1, 1, 1, 1}, {0, 0, 1, 2}};
  x.kinds = {kind};
  x.R = R;
  x.params = {m, s};
  return x;
}

TEST_F(SimMxl, BinarySetsMatchTheirIntegrals) {
  struct Case {
    const char* name;
    int32_t kind;
    double m, s, integral;
  };
  const Case cases[] = {
      {"normal", COEF_NORMAL, 0.5, 1.0, 0.6020271328167224},
      {"lognormal", COEF_LOGNORMAL, -0.5, 0.8, 0.6746959897904149},
      {"uniform", COEF_UNIFORM, 0.5, 1.0, 0.6136681469013229},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = eval(binary(c.kind, c.m, c.s, 100000));
    EXPECT_NEAR(std::exp(r.loglik), c.integral, 5e-5);
  }
}

// Sets without randomness (fixed coefficient b, error components at
// sigma): the closed forms of the inner sum.
TEST_F(SimMxl, ClosedFormsOfSmallSets) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> obs;  // x, y, id, alt, z
    bool rank;
    double b, sigma, loglik;
  };
  const double e = std::exp(1.0);
  const Case cases[] = {
      {"an error component equal in both rows gives one half", {{0, 1, 1, 1, 3}, {0, 0, 1, 2, 3}}, false, 1, 2,
       std::log(0.5)},
      {"rows below the exponential's range add nothing", {{1, 1, 1, 1, 0}, {0, 0, 1, 2, 0}, {-1, 0, 1, 3, 0}}, false,
       1000, 0, 0.0},
      {"two chosen rows count one each, differences from the last",
       {{1, 1, 1, 1, 0}, {0, 1, 1, 2, 0}, {2, 0, 1, 3, 0}}, false, 1, 0,
       -std::log(2 + e * e)},
      {"under RANK a rank of 0 keeps only its error-component terms", {{1, 1, 1, 1, 0}, {0, 0, 1, 2, 0}, {0, 2, 1, 3, 0}},
       true, 1, 0, -std::log(2 + 1 / e)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MxlSpec s;
    s.lik.k = 1;
    s.lik.alt_count = 3;
    s.lik.obs = c.obs;
    s.lik.rank = c.rank;
    s.kinds = {COEF_FIXED};
    s.normal_ecs = 1;
    s.R = 5;
    s.params = {c.b, c.sigma};
    const Result r = eval(s);
    EXPECT_EQ(r.rc, 0);
    EXPECT_NEAR(r.loglik, c.loglik, 1e-15);
  }
}

TEST_F(SimMxl, AllFixedIsTheConditionalLogit) {
  LikSpec cl = random_spec(11, 3, 30);
  cl.predict = true;
  cl.fit_statistics = true;
  MxlSpec s;
  s.lik = cl;
  s.kinds = {COEF_FIXED, COEF_FIXED, COEF_FIXED};
  s.params = cl.b;
  for (int32_t kind : {DRAWS_HALTON, DRAWS_PSEUDO}) {
    s.draw_kind = kind;
    with(s, false, [&](MxlRun& m) {
      const double want = lik_cl_loglik(&m.h.ctx);
      const double want_null = m.h.ms.null_loglik;
      const std::vector<PredictionRecord> want_records = m.h.records();
      m.h.mo.predict = 0;
      ASSERT_EQ(lik_cl_gradient(&m.h.ctx), 0);
      const std::vector<double> want_gradient = m.gradient;
      m.h.mo.predict = 1;
      const double got = sim_mxl_loglik(&m.h.ctx);
      EXPECT_NEAR(got, want, 1e-12 * std::fabs(want));
      EXPECT_NEAR(m.h.ms.null_loglik, want_null, 1e-12 * std::fabs(want_null));
      EXPECT_EQ(m.h.fit.choice_sets, 30);
      const std::vector<PredictionRecord> records = m.h.records();
      ASSERT_EQ(records.size(), want_records.size());
      for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_NEAR(records[i].probability, want_records[i].probability, 1e-12) << i;
        EXPECT_NEAR(records[i].linear_predictor, want_records[i].linear_predictor, 1e-12) << i;
      }
      m.h.mo.predict = 0;
      ASSERT_EQ(sim_mxl_gradient(&m.h.ctx), 0);
      for (int32_t i = 0; i < m.n; ++i) EXPECT_NEAR(m.gradient[i], want_gradient[i], 1e-12) << i;
    });
  }
}

// Random sets of every kind: fixed, normal, uniform, lognormal
// coefficients, one normal and one uniform error component.
MxlSpec random_mxl(uint32_t seed, int32_t sets) {
  LikSpec cl = random_spec(seed, 4, sets);
  std::mt19937 gen(seed + 1);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (auto& o : cl.obs) {
    o.push_back(u(gen));
    o.push_back(2 * u(gen));
  }
  MxlSpec s;
  s.lik = cl;
  s.lik.alt_count = 5;
  s.kinds = {COEF_FIXED, COEF_NORMAL, COEF_UNIFORM, COEF_LOGNORMAL};
  s.normal_ecs = 1;
  s.uniform_ecs = 1;
  s.R = 40;
  s.params = {0.4, -0.3, 0.8, 0.2, -0.6, -0.4, 0.5, 0.7, 0.9};
  return s;
}

// Sets of `rows` rows each (the same kinds of columns as random_mxl), so
// that more than four rows are not chosen.
MxlSpec wide_sets(uint32_t seed, int32_t sets, int32_t rows) {
  MxlSpec s = random_mxl(seed, 1);
  std::mt19937 gen(seed + 2);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  s.lik.obs.clear();
  s.lik.alt_count = rows;
  for (int32_t id = 1; id <= sets; ++id) {
    for (int32_t j = 0; j < rows; ++j) {
      std::vector<double> o;
      for (int32_t i = 0; i < s.lik.k; ++i) o.push_back(u(gen) * (i + 1));
      o.push_back(j == id % rows ? 1.0 : 0.0);
      o.push_back(id);
      o.push_back(j + 1);
      o.push_back(u(gen));
      o.push_back(2 * u(gen));
      s.lik.obs.push_back(o);
    }
  }
  return s;
}

TEST_F(SimMxl, GradientMatchesCentralDifferences) {
  struct Case {
    const char* name;
    std::vector<double> scales;
    int32_t zero_param;  // a scale parameter set to 0, or -1
    int32_t rows;        // every set this many rows, or 0 for random_mxl's sets of 1 to 5
  };
  const Case cases[] = {
      {"unscaled", {}, -1, 0},
      {"scaled", {2.0, 0.5, 4.0, 1.5, 3.0, 0.25}, -1, 0},
      {"a normal scale at 0", {}, 2, 0},
      {"an error-component scale at 0, scaled", {2.0, 0.5, 4.0, 1.5, 3.0, 0.25}, 7, 0},
      {"sets of eight rows", {}, -1, 8},
      {"sets of six rows, scaled", {2.0, 0.5, 4.0, 1.5, 3.0, 0.25}, -1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MxlSpec s = c.rows > 0 ? wide_sets(5, 12, c.rows) : random_mxl(5, 30);
    s.lik.scales = c.scales;
    if (c.zero_param >= 0) s.params[static_cast<size_t>(c.zero_param)] = 0.0;
    with(s, false, [&](MxlRun& m) {
      ASSERT_EQ(sim_mxl_gradient(&m.h.ctx), 0);
      const std::vector<double> g = m.gradient;
      for (int32_t i = 0; i < m.n; ++i) {
        const double b = m.params[i], step = 1e-5 * std::max(1.0, std::fabs(b));
        m.params[i] = b + step;
        const double up = sim_mxl_loglik(&m.h.ctx);
        m.params[i] = b - step;
        const double down = sim_mxl_loglik(&m.h.ctx);
        m.params[i] = b;
        const double fd = (up - down) / (2 * step);
        EXPECT_NEAR(g[i], fd, 1e-6 * std::max(1.0, std::fabs(fd))) << "parameter " << i;
      }
    });
  }
}

// The error components of random_mxl's rows, counted from a row's first
// coefficient column: past its four coefficients, response, ID and CHOICE=.
constexpr int32_t kHeldEcOffset = 4 + 1 + 1 + 1;

// Each decision maker's set of random_mxl's observations in set_rows in
// turn, handed to call with its rows, its chosen row, its stored block and
// the Halton index its block starts at.
void for_each_held_set(const MxlSpec& s, MxlRun& m,
                       const std::function<void(int32_t, const double*, const double*, double*)>& call) {
  const int32_t width = m.h.ms.row_stride;
  size_t at = 0;
  int64_t block = 0;
  while (at < s.lik.obs.size()) {
    const double id = s.lik.obs[at][5];
    int32_t rows = 0, chosen = -1;
    for (; at < s.lik.obs.size() && s.lik.obs[at][5] == id; ++at, ++rows) {
      std::copy(m.h.rows.begin() + 1 + static_cast<int64_t>(at) * width,
                m.h.rows.begin() + 1 + static_cast<int64_t>(at + 1) * width,
                m.h.set_rows.begin() + int64_t{rows} * width);
      if (s.lik.obs[at][4] == 1.0) chosen = rows;
    }
    double index = s.halton_start + static_cast<double>(s.R) * static_cast<double>(block);
    call(rows, m.h.set_rows.data() + int64_t{chosen} * width, m.draws.data() + block * s.R * 6, &index);
    ++block;
  }
}

TEST_F(SimMxl, OuterProductsSumTheSetGradients) {
  MxlSpec s = random_mxl(9, 12);
  s.lik.outer = true;
  with(s, false, [&](MxlRun& m) {
    ASSERT_EQ(sim_mxl_gradient(&m.h.ctx), 0);
    const std::vector<double> total = m.gradient, outer = m.outer;
    // Each set again through the per-set routine, from its own block.
    const int32_t n = m.n;
    std::vector<double> sum(static_cast<size_t>(n), 0.0), packed(static_cast<size_t>(n * (n + 1) / 2), 0.0), q(n);
    for_each_held_set(s, m, [&](int32_t rows, const double* chosen_row, const double* draws, double* index) {
      ASSERT_EQ(sim_mxl_grad_halton(&m.h.ctx, rows, n, chosen_row, nullptr, draws, q.data(), index, kHeldEcOffset), 0);
      for (int32_t i = 0; i < n; ++i) {
        sum[i] += q[i];
        for (int32_t j = 0; j <= i; ++j) packed[packed_at(i, j)] += q[i] * q[j];
      }
    });
    for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(total[i], sum[i], 1e-12 * std::max(1.0, std::fabs(sum[i]))) << i;
    for (int32_t i = 0; i < n * (n + 1) / 2; ++i)
      EXPECT_NEAR(outer[i], packed[i], 1e-12 * std::max(1.0, std::fabs(packed[i]))) << i;
  });
}

// The per-set routine opens each set as the evaluation does: the sets'
// probabilities, each from its own block, sum in their logs to the
// evaluation's log-likelihood bit for bit.
TEST_F(SimMxl, HeldSetProbabilitiesSumToTheLogLikelihood) {
  MxlSpec s = random_mxl(9, 12);
  with(s, false, [&](MxlRun& m) {
    const double loglik = sim_mxl_loglik(&m.h.ctx);
    double sum = 0.0;
    for_each_held_set(s, m, [&](int32_t rows, const double* chosen_row, const double* draws, double* index) {
      ASSERT_EQ(sim_mxl_prob_halton(&m.h.ctx, rows, 1, index, chosen_row, nullptr, draws, kHeldEcOffset), 0);
      sum += std::log(m.h.ms.set_prob);
    });
    EXPECT_TRUE(same_bits(loglik, sum)) << loglik << " " << sum;
  });
}

// A group with a decision maker without responses between two others and a
// row without its error component: every storage and row mode gives the
// same bits, and the prediction pass a record per usable row.
MxlSpec gapped(int32_t draw_kind, int32_t storage) {
  MxlSpec s = random_mxl(3, 8);
  s.draw_kind = draw_kind;
  s.storage = storage;
  s.R = 13;
  std::vector<std::vector<double>> obs;
  for (const auto& o : s.lik.obs) {
    if (o[5] == 4 && obs.back()[5] != 4) {
      obs.push_back({0.5, 0.1, -0.2, 0.3, NAN, 3.5, 1, 0.1, 0.2});
      obs.push_back({-0.5, 0.4, 0.2, -0.1, NAN, 3.5, 2, 0.3, 0.4});
    }
    obs.push_back(o);
  }
  obs[1][7] = NAN;  // decision maker 1's second row lacks e1
  s.lik.obs = obs;
  return s;
}

TEST_F(SimMxl, StoragesAndRowModesGiveTheSameBits) {
  for (int32_t kind : {DRAWS_HALTON, DRAWS_PSEUDO}) {
    SCOPED_TRACE(kind == DRAWS_HALTON ? "Halton" : "pseudo-random");
    const Result want = eval(gapped(kind, DRAWS_IN_MEMORY));
    ASSERT_EQ(want.rc, 0);
    EXPECT_EQ(want.choice_sets, 8);
    const struct {
      const char* name;
      int32_t storage;
      bool reader;
    } variants[] = {{"file", DRAWS_IN_FILE, false},
                    {"on the fly", DRAWS_ON_THE_FLY, false},
                    {"on the fly, reader mode", DRAWS_ON_THE_FLY, true}};
    for (const auto& v : variants) {
      SCOPED_TRACE(v.name);
      const Result got = eval(gapped(kind, v.storage), v.reader);
      EXPECT_EQ(got.rc, 0);
      EXPECT_TRUE(same_bits(got.loglik, want.loglik)) << got.loglik << " " << want.loglik;
      for (size_t i = 0; i < want.gradient.size(); ++i) EXPECT_TRUE(same_bits(got.gradient[i], want.gradient[i])) << i;
    }
    // The kernel with and without its AVX path gives the same bits.
    const LaneTable saved = num_lanes;
    for (uint32_t features : {0u, __builtin_cpu_supports("avx") ? kHostCpuAvx : 0u}) {
      SCOPED_TRACE(features ? "AVX path" : "generic path");
      num_lanes_fill(features);
      const Result got = eval(gapped(kind, DRAWS_IN_MEMORY));
      num_lanes = saved;
      EXPECT_EQ(got.rc, 0);
      EXPECT_TRUE(same_bits(got.loglik, want.loglik)) << got.loglik << " " << want.loglik;
      for (size_t i = 0; i < want.gradient.size(); ++i) EXPECT_TRUE(same_bits(got.gradient[i], want.gradient[i])) << i;
    }
    // On the fly the pseudo-random state ends where storing left it.
    if (kind == DRAWS_PSEUDO) {
      const Result fly = eval(gapped(kind, DRAWS_ON_THE_FLY));
      EXPECT_EQ(fly.rand_state, want.stored_seed);
      EXPECT_EQ(want.rand_state, -1);  // stored draws leave it alone
    }
  }
}

TEST_F(SimMxl, PredictionRecordsOfEveryUsableRow) {
  for (int32_t storage : {DRAWS_IN_MEMORY, DRAWS_ON_THE_FLY}) {
    MxlSpec s = gapped(DRAWS_HALTON, storage);
    s.lik.predict = true;
    s.lik.fit_statistics = true;
    const Result r = eval(s);
    // 1 row without e1 is not used; the decision maker without responses is.
    const size_t usable = s.lik.obs.size() - 1;
    ASSERT_EQ(r.records.size(), usable);
    EXPECT_EQ(r.choice_sets, 8);
    size_t at = 0;
    double loglik = 0;
    for (size_t i = 0; i < s.lik.obs.size(); ++i) {
      const auto& o = s.lik.obs[i];
      if (std::isnan(o[7])) continue;
      if (o[4] == 1.0) loglik += std::log(r.records[at].probability);
      ++at;
    }
    EXPECT_NEAR(loglik, r.loglik, 1e-13 * std::fabs(loglik));
    // Records of a set sum to 1.
    at = 0;
    for (size_t i = 0; i < s.lik.obs.size();) {
      const double id = s.lik.obs[i][5];
      double sum = 0;
      for (; i < s.lik.obs.size() && s.lik.obs[i][5] == id; ++i) {
        if (std::isnan(s.lik.obs[i][7])) continue;
        sum += r.records[at++].probability;
      }
      EXPECT_NEAR(sum, 1.0, 1e-13) << "set " << id;
    }
  }
}

TEST_F(SimMxl, FailuresFailTheEvaluation) {
  struct Case {
    const char* name;
    std::function<void(MxlSpec&)> change;
  };
  const Case cases[] = {
      {"a lognormal coefficient at 709.9", [](MxlSpec& s) { s.params[5] = 709.9, s.params[6] = 0.0; }},
      {"a utility difference past the exponential", [](MxlSpec& s) { s.params[0] = 1e6; }},
      {"a NaN parameter", [](MxlSpec& s) { s.params[8] = NAN; }},
      {"no draws", [](MxlSpec& s) { s.R = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MxlSpec s = random_mxl(5, 6);
    c.change(s);
    const Result r = eval(s);
    EXPECT_TRUE(same_bits(r.loglik, missing_value())) << r.loglik;
    EXPECT_EQ(r.rc, 1);
  }
  // A set whose block was never stored.
  with(random_mxl(5, 6), false, [&](MxlRun& m) {
    m.h.ms.draw_block_count = 5;
    EXPECT_TRUE(same_bits(sim_mxl_loglik(&m.h.ctx), missing_value()));
    EXPECT_EQ(sim_mxl_gradient(&m.h.ctx), 1);
  });
}

TEST_F(SimMxl, PredictionPassRefusesASetOfMoreThanJRows) {
  // Three rows of one decision maker where J = 2; one lacks only its
  // response, so the set grows past J only in the prediction pass.
  MxlSpec s = binary(COEF_NORMAL, 0.5, 1.0, 7);
  s.lik.obs.push_back({0.5, NAN, 1, 3});
  s.lik.predict = true;
  const int32_t code = step([&] {
    MxlRun m(s, false, dir_ / "lib");
    sim_mxl_loglik(&m.h.ctx);
    host_step_end(0, 0);
  });
  EXPECT_EQ(code, 1020);
  EXPECT_TRUE(logged("688/348")) << log;
}

TEST_F(SimMxl, EvaluationsTakeNoPoolMemoryAfterTheFirst) {
  for (int32_t storage : {DRAWS_IN_MEMORY, DRAWS_IN_FILE, DRAWS_ON_THE_FLY}) {
    MxlSpec s = gapped(DRAWS_PSEUDO, storage);
    s.lik.outer = true;
    with(s, false, [&](MxlRun& m) {
      const double first = sim_mxl_loglik(&m.h.ctx);
      const int64_t blocks = m.h.pool_blocks();
      for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(sim_mxl_gradient(&m.h.ctx), 0);
        EXPECT_TRUE(same_bits(sim_mxl_loglik(&m.h.ctx), first));
      }
      EXPECT_EQ(m.h.pool_blocks(), blocks);
    });
  }
}

}  // namespace
