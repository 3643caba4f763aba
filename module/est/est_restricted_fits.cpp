// The restricted fits of the TEST statements, run before the unrestricted
// fit of the same model and BY group: per TEST record 2 logL under its
// restrictions, the multipliers of its own rows and the matrix of the
// COVEST kind at the restricted point, or the failure mark.
#include <cmath>
#include <cstring>

#include "abi/missing.h"
#include "abi/nlo_records.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "est/est_bridge.h"
#include "est/est_test_work.h"
#include "host/host_vectors.h"
#include "msg_names.h"
#include "num/num_limits.h"
#include "proc/restrict/restrict_state.h"

namespace {

// The active RESTRICT equality rows of the solution, or -1 when the
// request failed or one of the test's own K rows is not active.
int32_t active_restrictions(NloBridge* bridge, int32_t eq_rows, int32_t k) {
  if (est_bridge_request(bridge, NLO_REQ_ACTIVE_CONSTRAINTS) != 0) return -1;
  const int32_t* active = bridge->results->eval_state->active_index;
  int32_t a = 0;
  for (int32_t i = 0; i < eq_rows; ++i)
    if (active[i] != -1) ++a;
  for (int32_t i = eq_rows; i < eq_rows + k; ++i)
    if (active[i] == -1) return -1;
  return a;
}

// 2 logL of the restricted fit from the objective -logL, or missing.
double twice_loglik(const NloBridge* bridge) {
  const double f = bridge->results->point->objective;
  if (!std::isfinite(f) || std::fabs(f) >= kNumSqrtDblMax) return missing_value();
  return -2.0 * f;
}

}  // namespace

int32_t est_restricted_fits(ProcContext* ctx, int32_t pass) {
  RestrictState* rs = ctx->restrict;
  if (rs == nullptr || rs->test_count <= 0) return 0;
  NloBridge* bridge = ctx->run->bridge;
  const int32_t n = ctx->mstate->param_count;
  ctx->test_n = n;
  ctx->test_work = est_test_doubles(ctx, n);

  // Nothing of an earlier BY group or model may reach this group's tests:
  // neither its results nor the mark of a fit that failed there.
  for (int32_t t = 0; t < rs->test_count; ++t) {
    RestrictEquation& e = rs->tests[t];
    e.wald_stat = e.lr_stat = e.lm_stat = missing_value();
    e.multipliers = nullptr;
    e.restricted_cov = nullptr;
    e.failed = 0;
  }

  for (int32_t t = 0; t < rs->test_count; ++t) {
    RestrictEquation* test = &rs->tests[t];
    test->wald_stat = test->lr_stat = test->lm_stat = missing_value();
    // The constraint callback reads the test's rows during the set-up.
    rs->current_test = test;
    const int32_t rc = est_problem_setup(ctx, pass, test);
    if (rc != 0) {
      rs->current_test = nullptr;
      return rc;
    }
    // The set-up builds the rows, which count the test's equations.
    const int32_t k = test->restriction_count;
    test->restricted_cov = est_test_doubles(ctx, est_packed_count(n));
    if ((test->test_kinds & (kTestWald | kTestLr | kTestLm)) == 0) continue;

    if (est_bridge_run(bridge) < 0) {
      test->failed = 1;
      host_msg_issue(msg::restricted_fit_failed, t);
      continue;
    }
    host_msg_issue(msg::restricted_fit_converged, t);
    NloConstraintState* cs = bridge->results->bound_state;
    ctx->multipliers = cs->multipliers;
    const int32_t a = active_restrictions(bridge, rs->eq_row_count, k);
    if (a < 0) test->failed = 1;
    // The multipliers of the test's own rows follow the active bounds and
    // the active RESTRICT rows; a list too short for them is a failure too.
    const int64_t first = static_cast<int64_t>(cs->active_bound_total) + a;
    int64_t listed = n;
    if (bridge->options->constraint_count > listed) listed = bridge->options->constraint_count;
    if (a >= 0 && first + k > listed) test->failed = 1;
    if (test->failed) host_msg_issue(msg::restriction_inactive);

    if (est_covariance(ctx, test->restricted_cov, n, ctx->test_work) != 0) test->failed = 1;
    if (test->test_kinds & kTestLr) test->lr_stat = twice_loglik(bridge);
    if (!test->failed && (test->test_kinds & kTestLm)) {
      test->multipliers = est_test_doubles(ctx, k);
      if (k > 0) std::memcpy(test->multipliers, ctx->multipliers + first, sizeof(double) * static_cast<size_t>(k));
    }
  }
  rs->current_test = nullptr;
  return 0;
}
