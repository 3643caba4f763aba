// The start rules of the model types (est_model_types.h): the default
// start of every parameter before INITIAL= values, and the preliminary
// conditional-logit fit whose solution starts an HEV model's coefficients.
#include <cstring>

#include "abi/missing.h"
#include "abi/nlo_option_words.h"
#include "abi/nlo_records.h"
#include "core/model_records.h"
#include "core/param_table.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "est/est.h"
#include "est/est_bridge.h"
#include "est/est_model_types.h"
#include "host/host_memory.h"
#include "proc/restrict/restrict_state.h"

namespace {

int32_t test_count(const ProcContext* ctx) { return ctx->restrict != nullptr ? ctx->restrict->test_count : 0; }
int32_t restrict_count(const ProcContext* ctx) {
  return ctx->restrict != nullptr ? ctx->restrict->restrict_count : 0;
}

void copy_from_point(ProcContext* ctx, int32_t count) {
  const double* x = ctx->run->bridge->results->eval_state->current_point;
  double* params = ctx->mstate->params;
  if (x != nullptr && x != params) std::memmove(params, x, sizeof(double) * static_cast<size_t>(count));
}

// The option words the preliminary fit of an HEV model changes.
struct SavedWords {
  int32_t technique;
  double tol_160, tol_168, tol_180, ls_precision, instep, objective_bound;
  int32_t max_iterations;
  uint8_t maximize;
  int32_t block_kind, option_7c, print_option;
  double tol_1c0, max_function_calls;
};

SavedWords save_words(const NloOptions* o) {
  return {o->technique,
          nlo_gconv(*o),
          nlo_absfconv(*o),
          nlo_absgconv(*o),
          o->ls_precision,
          o->instep,
          o->objective_bound,
          static_cast<int32_t>(o->max_iterations),
          o->maximize,
          o->block_kind,
          nlo_history_interval(*o),
          o->print_option,
          nlo_lcepsilon(*o),
          o->max_function_calls};
}

void restore_words(NloOptions* o, const SavedWords& w) {
  o->technique = w.technique;
  nlo_gconv(*o) = w.tol_160;
  nlo_absfconv(*o) = w.tol_168;
  nlo_absgconv(*o) = w.tol_180;
  o->ls_precision = w.ls_precision;
  o->instep = w.instep;
  o->objective_bound = w.objective_bound;
  o->max_iterations = w.max_iterations;
  o->maximize = w.maximize;
  o->block_kind = w.block_kind;
  nlo_history_interval(*o) = w.option_7c;
  o->print_option = w.print_option;
  nlo_lcepsilon(*o) = w.tol_1c0;
  o->max_function_calls = w.max_function_calls;
}

// The preliminary conditional-logit fit of an HEV model gives the
// coefficients' start; the scales start at 1. 0, or the set-up's code.
int32_t hev_preliminary_fit(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  NloBridge* bridge = ctx->run->bridge;
  NloOptions* o = bridge->options;
  const int32_t n = ms->param_count;
  const int32_t n_coef = ms->n_coef;

  const SavedWords saved = save_words(o);
  o->max_iterations = 50;
  o->technique = TECH_NRRIDG;
  ms->eval_model_type = MODEL_CL;
  ms->problem_n = n_coef;
  ms->main_fit = 0;
  ms->print_fit = 0;
  est_start_cl(ctx);
  if (ms->data_scaled) est_scale_params(ctx);
  const int32_t rc = est_problem_setup(ctx, 0, nullptr);
  if (rc != 0) {
    // The next model may work on this block: it must not keep the
    // preliminary fit's limits.
    restore_words(o, saved);
    return rc;
  }
  const int32_t s = est_bridge_run(bridge);

  auto* prelim = static_cast<double*>(rt_alloc_zeroed(nullptr, ctx->by_pool, static_cast<int32_t>(sizeof(double) * n)));
  const double* x = ctx->run->bridge->results->eval_state->current_point;
  for (int32_t i = 0; i < n; ++i) prelim[i] = i < n_coef ? x[i] : kEstScaleStart;
  ms->prelim_solution = prelim;
  if (restrict_count(ctx) < 1 && test_count(ctx) < 1 && s >= 0) {
    copy_from_point(ctx, n_coef);
  } else {
    for (int32_t i = 0; i < n_coef; ++i) ms->params[i] = kEstCoefStart;
    if (ms->data_scaled) est_scale_params(ctx);
  }
  for (int32_t i = n_coef; i < n; ++i) ms->params[i] = kEstScaleStart;
  est_release_problem(ctx, 0);
  restore_words(o, saved);
  return 0;
}


}  // namespace

// The first n_coef parameters from the cross-product pass's start values;
// the intercept slot is skipped under NOINT.
void est_start_cl(ProcContext* ctx) {
  const ModelState* ms = ctx->mstate;
  const int32_t skip = ctx->mflags->noint != 0 ? 1 : 0;
  for (int32_t i = 0; i < ms->n_coef; ++i) ms->params[i] = ms->xpx_start[i + skip];
}

// Every parameter the tree's layout does not list starts as a coefficient.
void est_start_nl(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  for (int32_t i = 0; i < ms->param_count; ++i) ms->params[i] = kEstCoefStart;
  est_start_table(ctx);
}

void est_start_table(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  const ParamTable& t = ms->param_table;
  for (int32_t i = 0; i < t.count; ++i) {
    const ParamEntry& e = t.entries[i];
    if (e.estimate >= 0 && e.estimate < ms->param_count) ms->params[e.estimate] = e.start;
  }
}

// An HEV model's start and problem size: the coefficients from the
// preliminary fit (or INITIAL= and the defaults), the scales at 1.
int32_t est_start_hev(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  const int32_t n = ms->param_count;
  const int32_t n_coef = ms->n_coef;
  if (ctx->mflags->randinit == 0 && ms->initial_count < 1) {
    const int32_t rc = hev_preliminary_fit(ctx);
    if (rc != 0) return rc;
  } else {
    est_start_table(ctx);
    if (ms->initial_count != 0) {
      if (ms->initial_count > n) ms->initial_count = n;
      for (int32_t i = 0; i < ms->initial_count; ++i) {
        const double v = ms->initial_values[i];
        if (!is_missing(v)) ms->params[i] = v;
      }
    }
    if (ms->data_scaled) est_scale_params(ctx);
  }
  ms->eval_model_type = MODEL_HEV;
  ms->param_count = n_coef + ms->scale_count;
  ms->problem_n = ms->param_count;
  ms->main_fit = 1;
  ms->print_fit = 1;
  return 0;
}
