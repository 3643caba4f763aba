// The optimiser's view of the model: objective, gradient, Hessian and
// gradient cross-product callbacks, the constraint rows, and the context
// hook that evaluates the log-likelihood outside the bridge. The bridge
// minimises, so every value handed over is negated; the cross-product is a
// sum of outer products and keeps its sign.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "abi/missing.h"
#include "abi/nlo_records.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "est/est_model_types.h"
#include "host/host_vectors.h"
#include "host/rt_log_text.h"
#include "lik/lik_eval.h"
#include "msg_names.h"
#include "proc/restrict/restrict_state.h"

namespace {

// The evaluation the current fit calls: a main fit's is the evaluated
// type's, a preliminary fit's the declared type's. NULL: not available.
LikEvaluate evaluation_of(const ProcContext* ctx) {
  const ModelState* ms = ctx->mstate;
  if (ms->main_fit != 0) return est_model_type(ms->eval_model_type).evaluate;
  return est_model_type(ctx->mopts->model_type).prelim_evaluate;
}

bool has_hessian(const ProcContext* ctx) {
  return ctx->mstate->main_fit != 0 && est_model_type(ctx->mstate->eval_model_type).analytic_hessian != 0;
}

ProcContext* point_context(const NloBridge* bridge) {
  return static_cast<ProcContext*>(bridge->results->point->user_data);
}

void mark_callback(const NloBridge* bridge) { bridge->output_holder->output->callback_state = 2; }

void hand_objective(NloBridge* bridge, double f) {
  NloIterationState* it = bridge->results->eval_state;
  if (it->objective_cell != nullptr) *it->objective_cell = f;
  bridge->results->point->objective = f;
}

// One evaluation under mask with the log-likelihood in it: the objective
// DBL_MAX until a finite log-likelihood is handed over negated. An
// evaluation of the objective marks the iteration; a type that forms its
// own objective in the gradient does not. 0, or 1.
int32_t evaluate(NloBridge* bridge, ProcContext* ctx, uint32_t mask) {
  ModelOptions* mo = ctx->mopts;
  const bool own = (mask & kLikGradient) != 0 && ctx->mstate->main_fit != 0 &&
                   est_model_type(ctx->mstate->eval_model_type).own_objective != 0;
  if (!own) bridge->results->eval_state->eval_mark = 1;
  bridge->results->point->objective = DBL_MAX;
  const LikEvaluate e = evaluation_of(ctx);
  if (e == nullptr) {
    mo->objective = missing_value();
    return 1;
  }
  const int32_t rc = e(ctx, mask | kLikValue);
  if (std::isfinite(mo->objective)) hand_objective(bridge, -mo->objective);
  return rc != 0 ? 1 : 0;
}

// The negated gradient into the bridge's point; 1 at the first entry that
// is not finite.
int32_t hand_gradient(NloBridge* bridge, const ProcContext* ctx) {
  NloPoint* p = bridge->results->point;
  const double* g = ctx->mstate->gradient;
  for (int32_t i = 0; i < p->n; ++i) {
    if (!std::isfinite(g[i])) return 1;
    p->gradient[i] = -g[i];
  }
  return 0;
}

// 2^-26.5: strict inequalities are held this far (relative to the
// constant's size) inside their boundary.
constexpr double kStrictMargin = 1.0536712127723509e-8;

}  // namespace

int32_t est_nlo_objective(NloBridge* bridge) {
  ProcContext* ctx = point_context(bridge);
  mark_callback(bridge);
  ++bridge->results->eval_state->objective_calls;
  return evaluate(bridge, ctx, kLikValue);
}

int32_t est_nlo_gradient(NloBridge* bridge) {
  ProcContext* ctx = point_context(bridge);
  ++bridge->results->eval_state->gradient_calls;
  mark_callback(bridge);
  if (evaluate(bridge, ctx, kLikGradient) != 0) return 1;
  return hand_gradient(bridge, ctx);
}

int32_t est_nlo_hessian(NloBridge* bridge) {
  ProcContext* ctx = point_context(bridge);
  ++bridge->results->eval_state->hessian_calls;
  mark_callback(bridge);
  // Without an analytic Hessian the objective and gradient are still handed
  // over before the call fails.
  const bool hessian = has_hessian(ctx);
  if (evaluate(bridge, ctx, kLikGradient | (hessian ? kLikHessian : 0u)) != 0) return 1;
  if (hand_gradient(bridge, ctx) != 0 || !hessian) return 1;
  NloMatrix* m = bridge->results->matrix;
  const double* h = ctx->mstate->covariance;
  for (int32_t i = 0; i < m->count; ++i) {
    if (!std::isfinite(h[i])) return 1;
    m->packed[i] = -h[i];
  }
  return 0;
}

int32_t est_nlo_crossproduct(NloBridge* bridge) {
  ProcContext* ctx = point_context(bridge);
  ctx->mopts->accumulate_outer = 1;
  ++bridge->results->eval_state->gradient_calls;
  mark_callback(bridge);
  if (evaluate(bridge, ctx, kLikGradient) != 0) return 1;
  NloMatrix* m = bridge->results->matrix;
  std::memcpy(m->packed, ctx->mstate->outer_products, sizeof(double) * static_cast<size_t>(m->count));
  return 0;
}

int32_t est_nlo_constraints(NloBridge* bridge, int32_t index, double* row, double* constant) {
  auto* ctx = static_cast<ProcContext*>(bridge->options->user_data);
  if (ctx == nullptr) return 0;
  const int32_t n = bridge->results->point->n;
  for (int32_t j = 0; j < n; ++j) row[j] = 0.0;
  const RestrictState* rs = ctx->restrict;
  const int32_t q = rs != nullptr ? rs->eq_row_count : 0;
  const int32_t e = ctx->equality_constraint_count;
  const int32_t w = rs != nullptr ? rs->ineq_row_count : 0;

  if (rs != nullptr && index < q) {
    *constant = 0.0;
    proc_constraint_row_add(row, constant, &rs->eq_rows[index], rs);
  } else if (index < e) {
    // A test's restrictions; without a chain to fit the row stays zero.
    *constant = 0.0;
    const RestrictEquation* eq = rs != nullptr ? rs->current_test : nullptr;
    for (int32_t k = index - q; eq != nullptr && k > 0; --k) eq = eq->next;
    if (eq != nullptr) proc_constraint_row_add(row, constant, eq, rs);
  } else if (rs != nullptr && index < e + w) {
    *constant = 0.0;
    const RestrictEquation* ineq = &rs->ineq_rows[index - e];
    proc_constraint_row_add(row, constant, ineq, rs);
    // A strict relation is held just inside its boundary, whatever the
    // constant's sign.
    if (ineq->relation == kRelationLt || ineq->relation == kRelationGt)
      *constant += kStrictMargin * (1.0 + std::fabs(*constant));
  } else {
    rt_print_text(msg::internal_constraints);
    return 1;
  }
  return 0;
}

int32_t est_eval_loglik(ProcContext* ctx) {
  double (*loglik)(ProcContext*) = est_model_type(ctx->mstate->eval_model_type).loglik;
  if (loglik == nullptr) {
    ctx->mopts->objective = missing_value();
    return 1;
  }
  loglik(ctx);
  return std::isfinite(ctx->mopts->objective) ? 0 : 1;
}
