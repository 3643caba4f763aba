// The estimation driver against the scripted bridge over a real
// conditional-logit BY group: every run status with and without RESTART,
// the restart point's rule inside bounds, the start check, the random
// search, and the preliminary fit of an HEV model.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>

#include "abi/missing.h"
#include "abi/nlo_option_words.h"
#include "est/est.h"
#include "est/est_model_types.h"
#include "lik/lik_eval.h"
#include "fake_bridge.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "lik_harness.h"
#include "lik_random.h"
#include "msg_names.h"
#include "num/num_random.h"

namespace {

constexpr double kMinStep = 1.0536712127723509e-8;

// The records the driver needs beyond the likelihood's, around a harness.
struct DriverModel {
  explicit DriverModel(LikHarness& harness, int32_t extra_params = 0) : h(harness) {
    const int32_t k = h.n;
    n = k + extra_params;
    h.params.assign(3 * static_cast<size_t>(n), 0.0);
    h.gradient.assign(static_cast<size_t>(n), 0.0);
    h.hessian.assign(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
    h.outer.assign(static_cast<size_t>(n) * (n + 3) / 2, 0.0);
    h.ms.params = h.params.data();
    h.ms.gradient = h.gradient.data();
    h.ms.covariance = h.hessian.data();
    h.ms.outer_products = h.outer.data();
    h.ms.param_count = n;
    h.ms.n_coef = k;
    h.ms.xpx_dim = k + 2;
    h.fit.xpx_rank = k;
    cp_means.assign(static_cast<size_t>(k) + 2, 0.0);
    for (int32_t i = 0; i <= k; ++i) cp_means[static_cast<size_t>(i)] = 0.1 * i;  // slot 0 skipped
    h.ms.xpx_start = cp_means.data();
    h.ms.seed = 4711;
    h.ms.randinit_range = 0.5;
    h.ms.addrandom_range = 0.5;
    h.mo.model_type = MODEL_CL;
    h.ms.eval_model_type = MODEL_CL;  // as the per-model driver sets it
    h.mo.converge = 1e-8;
    h.mo.covest = COVEST_HESSIAN;
    h.mo.add_max_iter = 10;
    h.fit.choice_sets = 30;
    h.fit.measures = measures;  // the fit measures at the end of a fit
    status.assign(32, ' ');
    h.run.status_text.chars = status.data();
    h.run.status_text.capacity = 32;
    h.run.bridge = &f.bridge;
    h.ctx.by_pool = host_pool_create(nullptr, 1024, 0);
    work.assign(2 * static_cast<size_t>(n) + 5, 0.0);
    h.ctx.work_vector = work.data();
  }
  ~DriverModel() { host_pool_destroy(h.ctx.by_pool); }
  std::string status_text() const { return std::string(status.data(), h.run.status_text.length); }

  LikHarness& h;
  FakeBridge f;
  int32_t n = 0;
  std::vector<double> cp_means, work;
  double measures[10] = {};
  std::vector<char> status;
};

class EstDriver : public LikTest {
 protected:
  void with(const std::function<void(LikHarness&)>& body) {
    const int32_t code = step([&] {
      LikHarness h(random_spec(23, 3, 30), false, dir_ / "lib");
      body(h);
      host_step_end(0, 0);
    });
    EXPECT_EQ(code, 0) << log;
  }
};

struct StatusCase {
  const char* name;
  std::vector<FakeRun> runs;
  bool restart;
  // expected
  int32_t result;
  const char* status_text;
  const char* message;  // in the log, or "" for none
  int32_t bridge_runs;
  int32_t iterations;
  int32_t caveat = 0;  // the step's code for results printed with a caveat
};

TEST_F(EstDriver, RunStatuses) {
  const StatusCase cases[] = {
      {"converged", {{0, 4}}, false, 0, "0 Converged", "", 1, 4},
      {"no optimisation", {{10, 0}}, false, 0, "0 Converged", "", 1, 0},
      {"start failed", {{-1, 0}}, false, 1012, "3 Failed", "not finite at the starting point", 1, 0},
      {"infeasible", {{-2, 0}}, false, 1012, "3 Failed", "have no feasible point", 1, 0},
      {"breakdown", {{-4, 3}}, false, 1012, "3 Failed", "technique broke down", 1, 0},
      {"stopped", {{-5, 7}}, false, 0, "1 Warning", "stopped before convergence", 1, 7, 4},
      {"limit reached", {{-8, 30}}, false, 0, "2 Iter limit", "after 30 iterations", 1, 30},
      {"limit status below it", {{-8, 12}}, false, 1012, "3 Failed", "", 1, 12},
      {"other failure", {{-3, 2}}, false, 1012, "3 Failed", "", 1, 2},
      {"restart after convergence", {{0, 4}, {0, 2}}, true, 0, "0 Converged", "", 2, 6},
      {"restart after a stop", {{-5, 4}, {1, 3}}, true, 0, "0 Converged", "", 2, 7},
      {"restart reaches its limit", {{-8, 30}, {-8, 10}}, true, 0, "2 Iter limit", "after 40 iterations", 2, 40},
      {"restart below its limit", {{-8, 30}, {-8, 4}}, true, 1012, "3 Failed", "", 2, 34},
      {"restart fails", {{0, 4}, {-4, 1}}, true, 1012, "3 Failed", "", 2, 5},
      {"no restart after a failure", {{-1, 0}}, true, 1012, "3 Failed", "not finite at the starting point", 1, 0},
      {"no restart after -3", {{-3, 1}}, true, 1012, "3 Failed", "", 1, 1},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    with([&](LikHarness& h) {
      DriverModel m(h);
      m.f.script = c.runs;
      h.mf.restart = c.restart;
      const int32_t rc = est_ml_estimate(&h.ctx);
      EXPECT_EQ(rc, c.result);
      EXPECT_EQ(h.ctx.status, c.result);
      EXPECT_EQ(h.ctx.caveat, c.caveat);
      EXPECT_EQ(m.status_text(), c.status_text);
      int32_t runs = 0;
      for (const std::string& call : m.f.calls) runs += call == "run";
      EXPECT_EQ(runs, c.bridge_runs);
      if (c.result == 0 || c.runs.size() > 1 || c.runs[0].status == -8) {
        EXPECT_EQ(h.ms.iterations, c.iterations);
      }
      if (c.result == 0) {
        // The final evaluation's log-likelihood and the criteria from it.
        EXPECT_EQ(h.ms.loglik, -m.f.point.objective);
        EXPECT_EQ(h.fit.free_params, 3);
        EXPECT_DOUBLE_EQ(h.fit.aic, 2 * (3 + m.f.point.objective));
        EXPECT_DOUBLE_EQ(h.fit.sbc, 2 * m.f.point.objective + 3 * std::log(30.0));
        EXPECT_EQ(m.f.covariance.covariance_kind, NLO_COV_HESSIAN);
      }
    });
    if (*c.message != '\0') {
      EXPECT_TRUE(logged(c.message)) << log;
    } else {
      EXPECT_FALSE(logged("iterations;")) << log;
      EXPECT_FALSE(logged("cannot be")) << log;
      EXPECT_FALSE(logged("not finite at the starting point")) << log;
      EXPECT_FALSE(logged("have no feasible point")) << log;
    }
  }
}

// Start values: the cross-product values from their second slot; INITIAL=
// values over them; a value too large stops before any set-up.
TEST_F(EstDriver, StartValues) {
  with([](LikHarness& h) {
    DriverModel m(h);
    ASSERT_EQ(est_ml_estimate(&h.ctx), 0);
    ASSERT_EQ(m.f.setups.size(), 1u);
    EXPECT_EQ(m.f.setups[0].start, (std::vector<double>{0.1, 0.2, 0.30000000000000004}));
    EXPECT_TRUE(m.f.setups[0].hessian_slot);
  });
  with([](LikHarness& h) {
    DriverModel m(h);
    double initial[4] = {2.0, missing_value(), -1.0, 7.0};
    h.ms.initial_values = initial;
    h.ms.initial_count = 4;
    ASSERT_EQ(est_ml_estimate(&h.ctx), 0);
    EXPECT_EQ(h.ms.initial_count, 3);
    EXPECT_EQ(m.f.setups[0].start, (std::vector<double>{2.0, 1e-6, -1.0}));
  });
  with([](LikHarness& h) {
    DriverModel m(h);
    double initial[1] = {1e200};
    h.ms.initial_values = initial;
    h.ms.initial_count = 1;
    EXPECT_EQ(est_ml_estimate(&h.ctx), 1012);
    EXPECT_TRUE(m.f.setups.empty());
  });
  EXPECT_TRUE(logged("too large in magnitude")) << log;
}

// COVEST= picks the bridge's covariance kind.
TEST_F(EstDriver, CovarianceKind) {
  for (auto [covest, kind] : {std::pair{COVEST_HESSIAN, 2}, {COVEST_OP, 5}, {COVEST_QML, 1}}) {
    with([covest, kind](LikHarness& h) {
      DriverModel m(h);
      h.mo.covest = covest;
      ASSERT_EQ(est_ml_estimate(&h.ctx), 0);
      EXPECT_EQ(m.f.covariance.covariance_kind, kind);
    });
  }
}

// The restart point by rule R inside the bridge's bounds, with and without
// ADDVALUE=.
TEST_F(EstDriver, RestartPointRule) {
  struct Case {
    const char* name;
    std::vector<double> solution, lower, upper, addvalue;
    std::vector<double> expected;
    bool moved;
  };
  const double big = DBL_MAX;
  const Case cases[] = {
      {"steps inside", {1.0, -2.0, 0.0}, {-big, -big, -big}, {big, big, big}, {},
       {1.001, -2.0 + 0.002, kMinStep}, false},
      {"below a lower bound, no upper", {1.0, 0.0, 0.0}, {1.5, -big, -big}, {big, big, big}, {},
       {1.5 + 0.001, kMinStep, kMinStep}, true},
      {"below a lower bound, upper finite", {1.0, 0.0, 0.0}, {1.5, -big, -big}, {3.0, big, big}, {},
       {2.25, kMinStep, kMinStep}, true},
      {"above an upper bound, no lower", {1.0, 0.0, 0.0}, {-big, -big, -big}, {0.5, big, big}, {},
       {0.5 - 0.001, kMinStep, kMinStep}, true},
      {"ADDVALUE", {1.0, 1.0, 1.0}, {-big, -big, -big}, {1.2, big, big}, {0.5, missing_value()},
       {1.2 - 0.5, 1.0, 1.0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with([&c](LikHarness& h) {
      DriverModel m(h);
      h.mf.restart = 1;
      m.f.lower = c.lower;
      m.f.upper = c.upper;
      m.f.script = {{0, 4, c.solution}, {0, 1, {}, false}};
      std::vector<double> addvalue = c.addvalue;
      h.ms.addvalue_values = addvalue.data();
      h.ms.addvalue_count = static_cast<int32_t>(addvalue.size());
      ASSERT_EQ(est_ml_estimate(&h.ctx), 0);
      for (size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(h.params[i], c.expected[i]) << i;
      // The restart run's limit and fresh counters (one objective call: the check).
      EXPECT_EQ(m.f.limits.iteration_limit, 10);
      EXPECT_EQ(m.f.iteration.objective_calls, 1);
    });
    EXPECT_EQ(logged("moved back inside"), c.moved && !c.addvalue.empty()) << log;
  }
}

// RANDINIT: the first evaluable random point beats the bridge's DBL_MAX and
// is drawn from the model's seed; with an ADDRANDOM restart search after it
// two runs of the model give the same point.
TEST_F(EstDriver, RandomSearches) {
  with([](LikHarness& h) {
    DriverModel m(h);
    h.mf.randinit = 1;
    m.f.script = {{0, 4, {}, false}};
    ASSERT_EQ(est_ml_estimate(&h.ctx), 0);
    EXPECT_EQ(m.f.setups[0].start, std::vector<double>(3, 0.0));  // no type defaults under RANDINIT
    int32_t seed = 4711;
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(h.params[i], 2 * 0.5 * num_uniform(&seed) - 0.5) << i;
    EXPECT_EQ(h.ms.random_state, seed);
  });
  std::vector<double> first;
  for (int repeat = 0; repeat < 2; ++repeat) {
    with([&](LikHarness& h) {
      DriverModel m(h);
      h.mf.randinit = 1;
      h.mf.restart = 1;
      h.mf.addrandom = 1;
      m.f.script = {{0, 4, {}, true}, {0, 1, {}, false}};
      ASSERT_EQ(est_ml_estimate(&h.ctx), 0);
      const std::vector<double> x(h.params.begin(), h.params.begin() + 3);
      if (repeat == 0) first = x;
      EXPECT_EQ(x, first);
      EXPECT_TRUE(std::isfinite(h.ms.loglik));
    });
  }
}

// The preliminary conditional-logit fit of an HEV model: technique 4, 50
// iterations, the coefficients only, quiet with request flags 5; then the
// main problem from its solution with scales at 1 and the option words as
// they were. The fake bridge's script fails the main run, so the fit ends
// as a failed estimation.
TEST_F(EstDriver, HevPreliminaryFit) {
  with([this](LikHarness& h) {
    DriverModel m(h, 2);
    h.mo.model_type = MODEL_HEV;
    h.ms.scale_count = 2;
    h.mf.fd_hessian = 1;
    h.mf.hev = 1;
    h.mf.print = 1;
    nlo_history_interval(m.f.options) = 0;
    m.f.options.block_kind = 1;
    m.f.options.maximize = 0;
    const NloOptions before = m.f.options;
    m.f.script = {{0, 9, {0.5, -0.25, 0.125}, true}, {-1, 0, {}, false}};
    EXPECT_EQ(est_ml_estimate(&h.ctx), 1012);
    ASSERT_EQ(m.f.setups.size(), 2u);
    const FakeSetup& pre = m.f.setups[0];
    EXPECT_EQ(pre.n, 3);
    EXPECT_EQ(pre.technique, TECH_NRRIDG);
    EXPECT_EQ(pre.max_iterations, 50);
    EXPECT_EQ(pre.derivative_kind, NLO_FD_CENTRAL);
    EXPECT_EQ(pre.request_flags, 5);
    EXPECT_EQ(pre.quiet, 1);
    EXPECT_EQ(pre.eval_type, MODEL_CL);
    EXPECT_FALSE(pre.hessian_slot);
    EXPECT_FALSE(pre.constraints_slot);
    EXPECT_EQ(pre.start, (std::vector<double>{0.1, 0.2, 0.30000000000000004}));
    EXPECT_EQ(m.f.run_results[0], 0);  // the basic routines evaluated the point

    const FakeSetup& main = m.f.setups[1];
    EXPECT_EQ(main.n, 5);
    EXPECT_EQ(main.eval_type, MODEL_HEV);
    EXPECT_EQ(main.technique, before.technique);
    EXPECT_EQ(main.max_iterations, before.max_iterations);
    EXPECT_EQ(main.derivative_kind, NLO_FD_FORWARD);
    EXPECT_EQ(main.start, (std::vector<double>{0.5, -0.25, 0.125, 1.0, 1.0}));
    EXPECT_EQ(h.ms.prelim_solution[0], 0.5);
    EXPECT_EQ(h.ms.prelim_solution[4], 1.0);
    EXPECT_EQ(m.f.options.technique, before.technique);
    EXPECT_EQ(m.f.options.max_iterations, before.max_iterations);
    EXPECT_EQ(m.f.options.print_option, before.print_option);
    EXPECT_EQ(m.f.options.block_kind, before.block_kind);
    EXPECT_EQ(m.status_text(), "3 Failed");
  });
}

// A model type is one row of the type table and its likelihood: a toy
// type 6 whose log-likelihood is -sum (b_i - t_i)^2 is fitted through the
// driver with nothing else to add.
double toy_target(int32_t i) { return 0.5 * (i + 1); }

int32_t toy_evaluate(ProcContext* ctx, uint32_t mask) {
  ModelState* ms = ctx->mstate;
  const int32_t n = ms->problem_n;
  double value = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double d = ms->params[i] - toy_target(i);
    value -= d * d;
    if (mask & kLikGradient) ms->gradient[i] = -2.0 * d;
  }
  if (mask & kLikHessian) {
    for (int32_t j = 0, k = 0; j < n; ++j)
      for (int32_t i = 0; i <= j; ++i, ++k) ms->covariance[k] = i == j ? -2.0 : 0.0;
  }
  if (mask & kLikValue) ctx->mopts->objective = value;
  return 0;
}

double toy_loglik(ProcContext* ctx) {
  toy_evaluate(ctx, kLikValue);
  return ctx->mopts->objective;
}

void toy_defaults(ProcContext* ctx) {
  for (int32_t i = 0; i < ctx->mstate->param_count; ++i) ctx->mstate->params[i] = -1.0;
}

// The harness sizes the model itself; the driver reads no names.
int32_t toy_dimensions(ProcContext*) { return 0; }
int32_t toy_layout(const LayoutSource*, ParamTable*) { return 0; }

TEST_F(EstDriver, TypeFromOneRow) {
  constexpr int32_t kToyType = 6;
  ModelKind toy{};
  toy.type = kToyType;
  toy.group = "Toy";
  toy.title = msg::title_cl_estimates;
  toy.failure = msg::cl_not_estimated;
  toy.dimensions = toy_dimensions;
  toy.layout = toy_layout;
  toy.evaluate = toy_evaluate;
  toy.loglik = toy_loglik;
  toy.defaults = toy_defaults;
  toy.analytic_hessian = 1;
  ASSERT_EQ(model_kind_register(&toy), 0);
  with([](LikHarness& h) {
    DriverModel m(h);
    h.mo.model_type = kToyType;
    h.ms.eval_model_type = kToyType;
    m.f.script = {{0, 3, {0.5, 1.0, 1.5}, true}};
    ASSERT_EQ(est_ml_estimate(&h.ctx), 0);
    ASSERT_EQ(m.f.setups.size(), 1u);
    EXPECT_EQ(m.f.setups[0].start, (std::vector<double>{-1.0, -1.0, -1.0}));
    EXPECT_TRUE(m.f.setups[0].hessian_slot);
    EXPECT_EQ(m.status_text(), "0 Converged");
    // The final evaluation at the bridge's solution is the toy's maximum.
    EXPECT_EQ(h.ms.loglik, 0.0);
    EXPECT_EQ(h.ms.params[2], 1.5);
  });
  model_kind_unregister(kToyType);
}

}  // namespace
