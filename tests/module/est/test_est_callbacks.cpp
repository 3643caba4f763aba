// The bridge callbacks over a real conditional-logit BY group: negated
// values, the call counters with their nesting marks, a type without a
// likelihood, the cross-product, and the constraint rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "abi/missing.h"
#include "est/est.h"
#include "fake_bridge.h"
#include "host/host_vectors.h"
#include "lik/lik_cl.h"
#include "lik/lik_frame.h"
#include "lik/lik_hev.h"
#include "lik_harness.h"
#include "lik_hev_support.h"
#include "lik_random.h"
#include "proc/restrict/restrict_state.h"

namespace {

struct Counts {
  int32_t objective, gradient, hessian;
};

class EstCallbacks : public LikTest {
 protected:
  void with(const std::function<void(LikHarness&, FakeBridge&)>& body) {
    const int32_t code = step([&] {
      LikHarness h(random_spec(11, 3, 30), false, dir_ / "lib");
      FakeBridge f;
      h.run.bridge = &f.bridge;
      h.ms.eval_model_type = MODEL_CL;
      h.ms.main_fit = 1;
      f.prepare(h.n, &h.ctx);
      f.options.user_data = &h.ctx;
      body(h, f);
      host_step_end(0, 0);
    });
    EXPECT_EQ(code, 0) << log;
  }
  static Counts counts(const FakeBridge& f) {
    return {f.iteration.objective_calls, f.iteration.gradient_calls, f.iteration.hessian_calls};
  }
};

void expect_counts(const FakeBridge& f, Counts c) {
  EXPECT_EQ(f.iteration.objective_calls, c.objective);
  EXPECT_EQ(f.iteration.gradient_calls, c.gradient);
  EXPECT_EQ(f.iteration.hessian_calls, c.hessian);
}

TEST_F(EstCallbacks, CountersAndNegatedValues) {
  with([](LikHarness& h, FakeBridge& f) {
    const double loglik = lik_cl_loglik(&h.ctx);
    ASSERT_TRUE(std::isfinite(loglik));

    // A direct objective call counts once.
    ASSERT_EQ(est_nlo_objective(&f.bridge), 0);
    expect_counts(f, {1, 0, 0});
    EXPECT_EQ(f.point.objective, -loglik);
    EXPECT_EQ(f.iteration.objective_value, -loglik);
    EXPECT_EQ(f.iteration.eval_mark, 1);
    EXPECT_EQ(f.output.callback_state, 2);

    // A gradient call counts once as a gradient only.
    ASSERT_EQ(est_nlo_gradient(&f.bridge), 0);
    expect_counts(f, {1, 1, 0});
    for (int32_t i = 0; i < h.n; ++i) EXPECT_EQ(f.gradient[static_cast<size_t>(i)], -h.gradient[i]) << i;

    // A Hessian call counts once as a Hessian only, with gradient and objective.
    f.point.objective = 0;
    ASSERT_EQ(est_nlo_hessian(&f.bridge), 0);
    expect_counts(f, {1, 1, 1});
    EXPECT_EQ(f.point.objective, -loglik);
    for (size_t i = 0; i < f.packed.size(); ++i) EXPECT_EQ(f.packed[i], -h.hessian[i]) << i;

    // The cross-product keeps its sign and leaves the accumulation on.
    h.mo.accumulate_outer = 0;
    ASSERT_EQ(est_nlo_crossproduct(&f.bridge), 0);
    EXPECT_EQ(h.mo.accumulate_outer, 1);
    expect_counts(f, {1, 2, 1});
    for (size_t i = 0; i < f.packed.size(); ++i) EXPECT_EQ(f.packed[i], h.outer[i]) << i;

    // The context hook neither counts nor negates.
    EXPECT_EQ(est_eval_loglik(&h.ctx), 0);
    EXPECT_EQ(h.mo.objective, loglik);
    expect_counts(f, {1, 2, 1});
  });
}

// Each callback reads the data once, whatever it forms, and forms what
// separate evaluations would, bit for bit.
TEST_F(EstCallbacks, OnePassPerCallback) {
  with([](LikHarness& h, FakeBridge& f) {
    const double loglik = lik_cl_loglik(&h.ctx);
    ASSERT_EQ(lik_cl_gradient(&h.ctx), 0);
    const std::vector<double> gradient = h.gradient;
    ASSERT_EQ(lik_cl_hessian(&h.ctx), 0);
    const std::vector<double> hessian = h.hessian;
    const LikWork* work = h.ms.lik_work;
    ASSERT_NE(work, nullptr);

    struct Case {
      const char* name;
      int32_t (*callback)(NloBridge*);
    } cases[] = {{"objective", est_nlo_objective},
                 {"gradient", est_nlo_gradient},
                 {"hessian", est_nlo_hessian},
                 {"crossproduct", est_nlo_crossproduct}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const int64_t before = work->pass_count;
      std::fill(h.gradient.begin(), h.gradient.end(), 0.0);
      ASSERT_EQ(c.callback(&f.bridge), 0);
      EXPECT_EQ(work->pass_count - before, 1);
      EXPECT_EQ(f.point.objective, -loglik);
      if (c.callback != est_nlo_objective) {
        for (int32_t i = 0; i < h.n; ++i) EXPECT_EQ(h.gradient[static_cast<size_t>(i)], gradient[static_cast<size_t>(i)]) << i;
      }
    }
    for (size_t i = 0; i < hessian.size(); ++i) EXPECT_EQ(h.hessian[i], hessian[i]) << i;
  });
}

// Types without a likelihood routine: a missing log-likelihood and a failed
// gradient; a failed objective inside a gradient call leaves the next direct
// call counted again.
TEST_F(EstCallbacks, TypesWithoutLikelihoodFailCleanly) {
  for (int32_t type : {3, 4, 5, 9}) {
    SCOPED_TRACE(type);
    with([type](LikHarness& h, FakeBridge& f) {
      h.ms.eval_model_type = type;
      EXPECT_EQ(est_nlo_gradient(&f.bridge), 1);
      EXPECT_EQ(f.point.objective, DBL_MAX);
      EXPECT_EQ(f.iteration.eval_mark, 1);
      expect_counts(f, {0, 1, 0});
      EXPECT_EQ(est_nlo_objective(&f.bridge), 1);
      expect_counts(f, {1, 1, 0});
      EXPECT_EQ(f.point.objective, DBL_MAX);
      EXPECT_TRUE(is_missing(h.mo.objective));
      EXPECT_EQ(est_nlo_hessian(&f.bridge), 1);
      EXPECT_EQ(est_eval_loglik(&h.ctx), 1);
    });
  }
}

// The HEV main fit: its gradient routine forms the log-likelihood, so a
// gradient call makes no objective evaluation and hands over -logL; a
// failing one after a successful one hands over no stale objective.
TEST_F(EstCallbacks, HevMainFitObjectiveComesFromTheGradientPass) {
  const int32_t code = step([&] {
    LikHarness h(random_hev_spec(17, 2, 12), false, dir_ / "lib");
    FakeBridge f;
    h.run.bridge = &f.bridge;
    h.ms.eval_model_type = MODEL_HEV;
    h.ms.main_fit = 1;
    f.prepare(h.n, &h.ctx);
    const double loglik = lik_hev_loglik(&h.ctx);
    ASSERT_TRUE(std::isfinite(loglik));
    ASSERT_EQ(est_nlo_gradient(&f.bridge), 0);
    EXPECT_EQ(f.point.objective, -loglik);
    EXPECT_EQ(f.iteration.eval_mark, 0);
    expect_counts(f, {0, 1, 0});
    for (int32_t i = 0; i < h.n; ++i) EXPECT_EQ(f.gradient[static_cast<size_t>(i)], -h.gradient[i]) << i;
    // Every chosen probability underflows.
    h.params[0] = 800.0;
    h.params[1] = 800.0;
    EXPECT_EQ(est_nlo_gradient(&f.bridge), 1);
    EXPECT_EQ(f.point.objective, DBL_MAX);
    EXPECT_TRUE(is_missing(h.mo.objective));
    EXPECT_EQ(est_nlo_crossproduct(&f.bridge), 1);
    EXPECT_EQ(f.point.objective, DBL_MAX);
    host_step_end(0, 0);
  });
  EXPECT_EQ(code, 0) << log;
}

// The preliminary fit of an HEV model evaluates the basic routines and has
// no Hessian.
TEST_F(EstCallbacks, PreliminaryFitUsesBasicRoutines) {
  with([](LikHarness& h, FakeBridge& f) {
    h.ms.main_fit = 0;
    h.mo.model_type = MODEL_HEV;
    const double basic = lik_cl_basic_loglik(&h.ctx);
    ASSERT_EQ(est_nlo_gradient(&f.bridge), 0);
    EXPECT_EQ(f.point.objective, -basic);
    EXPECT_EQ(est_nlo_hessian(&f.bridge), 1);
    // The hook always evaluates the main routine.
    EXPECT_EQ(est_eval_loglik(&h.ctx), 0);
    EXPECT_EQ(h.mo.objective, lik_cl_loglik(&h.ctx));
  });
}

RestrictSymbol parameter(int32_t index) {
  RestrictSymbol s{};
  s.kind = kSymbolParameter;
  s.param_index = index;
  return s;
}

RestrictSymbol number(double v) {
  RestrictSymbol s{};
  s.kind = kSymbolNumber;
  s.value = v;
  return s;
}

// Rows: RESTRICT x0 = x1 (equality), a TEST row slot without a test chain,
// BOUNDS x2 > c and x2 >= c; past them the fixed note and a zero row.
TEST_F(EstCallbacks, ConstraintRows) {
  constexpr double kMargin = 1.0536712127723509e-8;
  struct Case {
    double c;
    int32_t relation;
    double expected;
  } cases[] = {
      {-2.0, kRelationGt, -2.0 + 3 * kMargin},
      {-1.5, kRelationGt, -1.5 + 2.5 * kMargin},
      {0.5, kRelationGt, 0.5 + 1.5 * kMargin},
      {-1.5, kRelationGe, -1.5},
  };
  for (const Case& c : cases) {
    with([&c](LikHarness& h, FakeBridge& f) {
      RestrictSymbol x0 = parameter(0), x1 = parameter(1), x2 = parameter(2), k = number(c.c);
      RestrictTerm l0{nullptr, &x0, nullptr, 0}, r0{nullptr, &x1, nullptr, 0};
      RestrictTerm l1{nullptr, &x2, nullptr, 0}, r1{nullptr, &k, nullptr, 0};
      RestrictEquation eq{}, ineq{};
      eq.left = &l0, eq.right = &r0, eq.relation = kRelationEq;
      ineq.left = &l1, ineq.right = &r1, ineq.relation = c.relation;
      RestrictState rs{};
      rs.eq_row_count = 1;
      rs.ineq_row_count = 1;
      rs.eq_rows = &eq;
      rs.ineq_rows = &ineq;
      h.ctx.restrict = &rs;
      h.ctx.equality_constraint_count = 2;  // one TEST row, but no test chain

      double row[3] = {9, 9, 9};
      double constant = 9;
      est_nlo_constraints(&f.bridge, 0, row, &constant);
      EXPECT_EQ(row[0], 1);
      EXPECT_EQ(row[1], -1);
      EXPECT_EQ(constant, 0);
      constant = 9;
      row[1] = 9;
      est_nlo_constraints(&f.bridge, 1, row, &constant);
      EXPECT_EQ(row[0], 0);
      EXPECT_EQ(row[1], 0);
      EXPECT_EQ(constant, 0);
      est_nlo_constraints(&f.bridge, 2, row, &constant);
      EXPECT_EQ(row[2], 1);
      EXPECT_EQ(constant, c.expected) << c.c;
      constant = 9;
      // An index past the known rows is refused.
      EXPECT_EQ(est_nlo_constraints(&f.bridge, 3, row, &constant), 1);
      EXPECT_EQ(row[2], 0);
      EXPECT_EQ(constant, 9);  // not written
      // Without a context nothing is written.
      f.options.user_data = nullptr;
      row[0] = 5;
      EXPECT_EQ(est_nlo_constraints(&f.bridge, 0, row, &constant), 0);
      EXPECT_EQ(row[0], 5);
    });
  }
}

}  // namespace
