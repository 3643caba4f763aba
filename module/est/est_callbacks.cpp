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
#include "est/est.h"
#include "host/host_vectors.h"
#include "lik/lik_cl.h"
#include "model/model_records.h"
#include "proc/proc_context.h"
#include "proc/restrict/restrict_state.h"

namespace {

// The likelihood routines of one evaluated model type; an empty entry is a
// type whose likelihood is not available: its log-likelihood is missing and
// its gradient fails, so such a fit ends as a failed estimation.
struct LikRoutines {
  double (*loglik)(ProcContext*);
  int32_t (*gradient)(ProcContext*);
  int32_t (*hessian)(ProcContext*);
};

// Row 0: the preliminary conditional-logit fit of an HEV model (main_fit
// 0); row 1: every main fit. Index: the evaluated model type.
constexpr int32_t kTypeSlots = 6;
constexpr LikRoutines kRoutines[2][kTypeSlots] = {
    {{}, {lik_cl_basic_loglik, lik_cl_basic_gradient, nullptr}, {}, {}, {}, {}},
    {{}, {lik_cl_loglik, lik_cl_gradient, lik_cl_hessian}, {}, {}, {}, {}},
};

const LikRoutines& routines_for(int32_t type, bool main_fit) {
  static constexpr LikRoutines kNone{};
  if (type < 0 || type >= kTypeSlots) return kNone;
  return kRoutines[main_fit ? 1 : 0][type];
}

const LikRoutines& routines_of(const ProcContext* ctx) {
  const ModelState* ms = ctx->mstate;
  return routines_for(ms->eval_type, ms->main_fit != 0);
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

bool hev_main_fit(const ProcContext* ctx) { return ctx->mstate->eval_type == MODEL_HEV && ctx->mstate->main_fit != 0; }

// The objective (except for the HEV main fit, whose gradient routine forms
// the log-likelihood itself) and the gradient into ModelState: 0, or 1.
int32_t objective_and_gradient(NloBridge* bridge, ProcContext* ctx) {
  ModelOptions* mo = ctx->mopts;
  const bool hev = hev_main_fit(ctx);
  if (!hev) {
    mo->cb_flag_a = 1;
    const int32_t rc = est_nlo_objective(bridge);
    mo->cb_flag_a = 0;
    if (rc != 0) return 1;
  }
  const LikRoutines& r = routines_of(ctx);
  if (r.gradient == nullptr) return 1;
  const int32_t rc = r.gradient(ctx);
  if (hev) hand_objective(bridge, -mo->objective);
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
  NloIterationState* it = bridge->results->eval_state;
  it->eval_mark = 1;
  mark_callback(bridge);
  if (ctx->mopts->cb_flag_a == 0) ++it->objective_calls;
  bridge->results->point->objective = DBL_MAX;
  const LikRoutines& r = routines_of(ctx);
  const double loglik = r.loglik != nullptr ? r.loglik(ctx) : missing_value();
  ctx->mopts->objective = loglik;
  if (!std::isfinite(loglik)) return 1;
  hand_objective(bridge, -loglik);
  return 0;
}

int32_t est_nlo_gradient(NloBridge* bridge) {
  ProcContext* ctx = point_context(bridge);
  if (ctx->mopts->cb_flag_b == 0) ++bridge->results->eval_state->gradient_calls;
  mark_callback(bridge);
  if (objective_and_gradient(bridge, ctx) != 0) return 1;
  return hand_gradient(bridge, ctx);
}

int32_t est_nlo_hessian(NloBridge* bridge) {
  ProcContext* ctx = point_context(bridge);
  ++bridge->results->eval_state->hessian_calls;
  mark_callback(bridge);
  ctx->mopts->cb_flag_b = 1;
  int32_t rc = objective_and_gradient(bridge, ctx);
  if (rc == 0) rc = hand_gradient(bridge, ctx);
  ctx->mopts->cb_flag_b = 0;
  if (rc != 0) return 1;

  const LikRoutines& r = routines_of(ctx);
  if (ctx->mstate->eval_type != MODEL_CL || r.hessian == nullptr) return 1;
  if (r.hessian(ctx) != 0) return 1;
  NloMatrix* m = bridge->results->matrix;
  const double* h = ctx->mstate->hessian;
  for (int32_t i = 0; i < m->count; ++i) {
    if (!std::isfinite(h[i])) return 1;
    m->packed[i] = -h[i];
  }
  return 0;
}

int32_t est_nlo_crossproduct(NloBridge* bridge) {
  ProcContext* ctx = point_context(bridge);
  ctx->mopts->outer_product = 1;
  if (ctx->mopts->cb_flag_b == 0) ++bridge->results->eval_state->gradient_calls;
  mark_callback(bridge);
  if (objective_and_gradient(bridge, ctx) != 0) return 1;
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
    host_print_line("Internal constraints are not supported at this time.");
  }
  return 0;
}

int32_t est_eval_loglik(ProcContext* ctx) {
  const LikRoutines& r = routines_for(ctx->mstate->eval_type, true);
  const double loglik = r.loglik != nullptr ? r.loglik(ctx) : missing_value();
  ctx->mopts->objective = loglik;
  return std::isfinite(loglik) ? 0 : 1;
}
