// Turns the current model into a bridge problem: callbacks, options, the
// bounds the model type needs, the restrictions as constraints.
#include <cfloat>
#include <cstddef>
#include <cstring>

#include "abi/missing.h"
#include "abi/nlo_records.h"
#include "core/model_records.h"
#include "core/param_table.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "est/est.h"
#include "est/est_bridge.h"
#include "est/est_model_types.h"
#include "est/est_setup_values.h"
#include "host/host_memory.h"
#include "host/step_codes.h"
#include "model/mdl_setup.h"
#include "proc/restrict/restrict_state.h"

namespace {

void set_name(char (&field)[32], int32_t& length, const char* text) {
  std::memset(field, 0, sizeof field);
  length = static_cast<int32_t>(std::strlen(text));
  std::memcpy(field, text, static_cast<size_t>(length));
}

// Whether a parameter of the current problem (the first n) has a bound.
bool any_bound(const ParamTable& t, int32_t n) {
  for (int32_t i = 0; i < t.count; ++i)
    if (t.entries[i].bound != kParamFree && t.entries[i].estimate >= 0 && t.entries[i].estimate < n) return true;
  return false;
}

// Bound rows of the model from its parameter table, or false when it
// writes none.
// Rows: lower[0..n), upper[n..2n), then the two vectors for the bridge;
// *with_upper says whether the upper row holds any.
bool type_bounds(const ProcContext* ctx, double* rows, bool* with_upper) {
  const ModelState* ms = ctx->mstate;
  const int32_t n = ms->problem_n;
  double* lower = rows;
  double* upper = rows + n;
  *with_upper = false;
  bool written = false;
  const ParamTable& t = ms->param_table;
  for (int32_t i = 0; i < t.count; ++i) {
    const ParamEntry& e = t.entries[i];
    if (e.bound == kParamFree || e.estimate < 0 || e.estimate >= n) continue;
    if (e.bound == kParamPositive) {
      lower[e.estimate] = kEstPositiveBound;
    } else {
      lower[e.estimate] = -kEstCorrelationBound;
      upper[e.estimate] = kEstCorrelationBound;
      *with_upper = true;
    }
    written = true;
  }
  return written;
}

int32_t no_memory(ProcContext* ctx, int64_t bytes) {
  proc_no_memory(bytes);
  ctx->status = kStepNoMemory;
  return kStepNoMemory;
}

}  // namespace

int32_t est_problem_setup_fail(ProcContext* ctx, int32_t code) {
  ModelState* ms = ctx->mstate;
  if (ms->bound_rows != nullptr) rt_free(ctx->model_pool, ms->bound_rows);
  ms->bound_rows = nullptr;
  return code;
}

int32_t est_problem_setup(ProcContext* ctx, int32_t, RestrictEquation* test) {
  ModelState* ms = ctx->mstate;
  const ModelFlags* mf = ctx->mflags;
  NloBridge* bridge = ctx->run->bridge;
  NloOptions* o = bridge->options;
  NloOutput* out = bridge->output_holder->output;
  const int32_t n = ms->problem_n;
  const int32_t t = ms->eval_model_type;
  const bool prelim = ms->print_fit == 0;

  ms->bound_rows = nullptr;
  if (ctx->restrict != nullptr) proc_restrict_clear_marks(ctx->restrict);
  const double* start = ms->start_vector != nullptr ? ms->start_vector : ms->prelim_solution;
  if (start != nullptr) std::memcpy(ms->params, start, sizeof(double) * static_cast<size_t>(n));
  est_bridge_reset(bridge);

  out->manager = ctx->manager;
  set_name(out->product_name, out->product_length, "Kuv");
  set_name(out->procedure_name, out->procedure_length, "qrv");

  bridge->callbacks->objective = est_nlo_objective;
  bridge->callbacks->gradient = est_nlo_gradient;
  bridge->callbacks->crossproduct = est_nlo_crossproduct;
  const ModelKind& row = est_model_type(t);
  if (mf->fd_hessian == 0 && row.analytic_hessian != 0) {
    bridge->callbacks->hessian = est_nlo_hessian;
  } else if (row.fd_kind != 0) {
    o->derivative_kind = row.fd_kind;
    o->derivative_kind_b = row.fd_kind;
  }

  o->user_data = ctx;
  o->flag_a8 = 1;
  o->flag_a4 = 1;
  o->n = n;
  o->start = ms->params;
  o->param_names = ms->param_names;

  double* lower = nullptr;
  double* upper = nullptr;
  if (any_bound(ms->param_table, n)) {
    auto* rows = static_cast<double*>(rt_alloc(ctx->model_pool, static_cast<int64_t>(sizeof(double)) * 4 * n, 0));
    if (rows == nullptr) return no_memory(ctx, static_cast<int64_t>(sizeof(double)) * 4 * n);
    ms->bound_rows = rows;
    for (int32_t i = 0; i < 2 * n; ++i) rows[i] = missing_value();
    bool with_upper = false;
    if (type_bounds(ctx, rows, &with_upper)) {
      lower = rows + 2 * n;
      upper = rows + 3 * n;
      est_bounds_convert(rows, rows + n, with_upper, n, lower, upper);
    }
  }

  est_option_defaults(o, ctx->mopts->converge);

  if (mf->print == 0) {
    est_output_quiet(out);
  } else if (mf->itprint == 0) {
    if (o->print_option == NLO_NO_VALUE_OPTION) est_output_quiet(out);
  } else if (!prelim) {
    est_open_optimization_group(ctx);
    est_output_iteration_tables(out);
  }
  if (prelim) est_output_quiet(out);

  // The preliminary fit of a type with one holds nothing of the main design.
  const ModelKind& kind = est_model_type(ctx->mopts->model_type);
  const bool prelim_of_kind = prelim && kind.prelim_evaluate != nullptr;
  // Restrictions as linear constraints; the HEV preliminary fit has none.
  int32_t r = 0;
  if (!prelim_of_kind && ctx->restrict != nullptr) {
    RestrictState* rs = ctx->restrict;
    // Each parameter of the problem under its own name, as the layout
    // placed it.
    const ParamTable& t = ms->param_table;
    for (int32_t i = 0; i < t.count; ++i) {
      const ParamEntry& e = t.entries[i];
      if (e.estimate >= 0 && e.estimate < n) proc_restrict_mark_parameter(e.name, e.name_length, e.estimate, rs);
    }
    // The rows are checked against this model's parameters: a later model
    // lacking a restricted name must fail rather than reuse rows built for
    // another model.
    if (ctx->restrict_by_group != ctx->by_group || ctx->restrict_model != ctx->run->model_index) {
      if (proc_constraint_rows_build(rs, 0, 1) != 0) {
        rs->rows_failed = 1;
        return est_problem_setup_fail(ctx, 1);
      }
      ctx->restrict_by_group = ctx->by_group;
      ctx->restrict_model = ctx->run->model_index;
    }
    if (rs->test_count > 0)
      for (const RestrictEquation* e = test; e != nullptr; e = e->next) ++r;
    const int32_t e = rs->eq_row_count + r;
    if (e + rs->ineq_row_count > 0) {
      bridge->callbacks->constraints = est_nlo_constraints;
      o->has_constraints = 1;
      o->equality_count = e;
      o->constraint_count = e + rs->ineq_row_count;
    }
    ctx->equality_constraint_count = e;
    // The restrictions decide which columns the data leave dependent.
    if (kind.rank_check != 0) est_restricted_design_rank(ctx);
  } else {
    ctx->equality_constraint_count = 0;
  }
  // A rank-deficient design: the bridge holds the linearly dependent
  // coefficients through their status characters.
  // m counts the coefficient columns only: the cross-product dimension of
  // a model with further parameters (HEV scales) counts those too, and their
  // status slots say nothing about the design.
  const int32_t m = ms->n_coef;
  if (kind.rank_check != 0 && !prelim_of_kind && ctx->fit->xpx_rank < m) {
    if (lower == nullptr) {
      auto* vectors = static_cast<double*>(rt_alloc(ctx->model_pool, static_cast<int64_t>(sizeof(double)) * 2 * n, 0));
      if (vectors == nullptr) return est_problem_setup_fail(ctx, no_memory(ctx, static_cast<int64_t>(sizeof(double)) * 2 * n));
      lower = vectors;
      upper = vectors + n;
      for (int32_t i = 0; i < n; ++i) lower[i] = -DBL_MAX, upper[i] = DBL_MAX;
    }
    auto* work = static_cast<int32_t*>(rt_alloc(ctx->model_pool, static_cast<int64_t>(sizeof(int32_t)) * n, 0));
    auto* chars = static_cast<char*>(rt_alloc(ctx->model_pool, n, 0));
    if (work == nullptr || chars == nullptr)
      return est_problem_setup_fail(ctx, no_memory(ctx, work == nullptr ? static_cast<int64_t>(sizeof(int32_t)) * n : n));
    ms->param_status_work = work;
    // Cross-product slot 0 is the intercept column: coefficient i is slot i + NOINT.
    for (int32_t i = 0; i < n; ++i) chars[i] = i < m ? ms->xpx_status[i + mf->noint] : '1';
    bridge->results->bound_state->param_status_chars = chars;
    bridge->results->bound_state->param_status_work = work;
  }

  if (lower != nullptr) {
    o->has_bounds = 1;
    o->lower = lower;
    o->upper = upper;
  }

  if (ctx->nlo_stmt != nullptr && est_bridge_apply_options(bridge, o, ctx->nlo_stmt) != 0)
    return est_problem_setup_fail(ctx, 1);

  out->request_flags = prelim ? 5 : 4;
  if (est_bridge_setup(bridge) != 0) return est_problem_setup_fail(ctx, kStepStatementError);
  return 0;
}
