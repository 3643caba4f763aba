// The maximum-likelihood driver of one MODEL statement in one BY group:
// starting values by model type (or a preliminary conditional-logit fit of
// an HEV model, INITIAL= values, a random search), the restricted fits of
// TEST statements in a first run, the fit, one restart on request, the
// convergence status, a last evaluation for fit statistics and prediction
// records, and the free-parameter count, AIC and SBC.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "abi/missing.h"
#include "abi/nlo_option_words.h"
#include "abi/nlo_records.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "est/est.h"
#include "est/est_bridge.h"
#include "est/est_model_types.h"
#include "est/est_setup_values.h"
#include "host/host_memory.h"
#include "host/host_messages.h"
#include "host/host_vectors.h"
#include "host/rt_array.h"
#include "host/step_codes.h"
#include "model/mdl_value_text.h"
#include "model/nest_tree.h"
#include "msg_names.h"
#include "num/num_limits.h"
#include "proc/restrict/restrict_state.h"

namespace {

constexpr double kMinStep = 1.0536712127723509e-8;  // 2^-26.5
// ln of the smallest normal double, for a choice-set count that has none.
constexpr double kLogTiny = -708.3964185;

int32_t test_count(const ProcContext* ctx) { return ctx->restrict != nullptr ? ctx->restrict->test_count : 0; }

// Tables need the table-output manager; without one the log takes the texts.
bool printing(const ProcContext* ctx) { return ctx->mflags->print != 0 && ctx->manager != nullptr; }

NloIterationState* iteration(const ProcContext* ctx) { return ctx->run->bridge->results->eval_state; }

void set_status_text(ProcContext* ctx, HostMsgId status) {
  TextBuffer& t = ctx->run->status_text;
  if (t.chars == nullptr) return;
  const int32_t length = host_msg_text_copy(t.chars, static_cast<int32_t>(t.capacity), status.catalogue, status.number);
  t.length = length > 0 ? length : 0;
}

void note_line(ProcContext* ctx, HostString* text) {
  if (ctx->manager == nullptr) return;
  HostAttr note[2] = {host_attr_int(hosta_note_kind, 1), host_attr_string(hosta_text, text)};
  rt_send_message(ctx->manager, nullptr, hostm_note, 2, note);
}

void copy_from_point(ProcContext* ctx, int32_t count) {
  const double* x = iteration(ctx)->current_point;
  double* params = ctx->mstate->params;
  if (x != nullptr && x != params) std::memmove(params, x, sizeof(double) * static_cast<size_t>(count));
}

// The type's account of the evaluation a fit failed on, after the reason.
void explain_failure(ProcContext* ctx) {
  const ModelKind& row = est_model_type(ctx->mstate->eval_model_type);
  if (row.explain_failure != nullptr) row.explain_failure(ctx);
}

// Start values: defaults, INITIAL= values and the size check; 0 or 1012.
int32_t start_values(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  const int32_t n = ms->param_count;
  const ModelKind& row = est_model_type(ms->eval_model_type);
  if (row.prepare == nullptr) {
    if (row.defaults != nullptr) row.defaults(ctx);
    if (ms->initial_count > 0) {
      if (ms->initial_count > n) ms->initial_count = n;
      for (int32_t i = 0; i < ms->initial_count; ++i) {
        const double v = ms->initial_values[i];
        ms->params[i] = is_missing(v) ? kEstCoefStart : v;
      }
    }
    if (ms->data_scaled) est_scale_params(ctx);
  }
  for (int32_t i = 0; i < n; ++i) {
    if (!(std::fabs(ms->params[i]) > kNumSqrtDblMax)) continue;
    // The listing's note alone leaves the log with only "could not be
    // estimated": the log gets the reason too.
    if (printing(ctx)) note_line(ctx, host_str_from_msg(msg::start_too_large));
    host_msg_issue(msg::start_too_large);
    return kStepInconsistent;
  }
  return 0;
}

// The restart point: 0, or 1 (message 130) when no random point could be
// evaluated. moved: a value was pulled back into its bounds.
int32_t restart_point(ProcContext* ctx, bool& moved) {
  ModelState* ms = ctx->mstate;
  const NloConstraintState* cs = ctx->run->bridge->results->bound_state;
  const bool bounded = cs != nullptr && cs->bounds_present != 0;
  const int32_t n = ms->problem_n;
  double* p = ms->params;
  auto place = [&](int32_t i, double x, double step) {
    const double y = bounded ? est_into_bounds(x, cs->lower[i], cs->upper[i], step) : x;
    if (y != x) moved = true;
    p[i] = y;
  };
  if (ctx->mflags->addrandom != 0) {
    if (est_random_restart(ctx) == 0) return 0;
    host_msg_issue(msg::random_restarts_not_finite);
    return 1;
  }
  if (ms->addvalue_count >= 1) {
    const int32_t count = ms->addvalue_count < n ? ms->addvalue_count : n;
    for (int32_t i = 0; i < count; ++i) {
      const double v = is_missing(ms->addvalue_values[i]) ? 0.0 : ms->addvalue_values[i];
      place(i, p[i] + v, std::fabs(v));
    }
    if (moved) host_msg_issue(msg::restart_moved);
    return 0;
  }
  for (int32_t i = 0; i < n; ++i) {
    const double d = std::fmax(0.001 * std::fabs(p[i]), kMinStep);
    place(i, p[i] + d, d);
  }
  return 0;
}

// One more run from a point near the solution; the final status.
int32_t restart(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  NloBridge* bridge = ctx->run->bridge;
  NloIterationState* it = iteration(ctx);
  const NloOptions* o = bridge->options;
  NloOutput* out = bridge->output_holder->output;
  bridge->results->limits->iteration_limit = ctx->mopts->add_max_iter;
  it->objective_calls = it->gradient_calls = it->hessian_calls = 0;
  bool moved = false;
  if (restart_point(ctx, moved) != 0) return -1;

  const int32_t po = o->print_option;
  if ((po >= 2 && po <= 4) || nlo_print_flags(*o) != 0 || po == NLO_NO_VALUE_OPTION) {
    note_line(ctx, host_str_from_msg(msg::restart_near_solution));
    if (moved) note_line(ctx, host_str_from_msg(msg::restart_moved));
  }
  if (est_nlo_objective(bridge) != 0) {
    host_msg_issue(msg::restart_not_finite);
    explain_failure(ctx);
    return -1;
  }
  if (!printing(ctx)) {
    est_output_quiet(out);
  } else if (ctx->mflags->itprint == 0) {
    if (po == NLO_NO_VALUE_OPTION && nlo_print_flags(*o) == 0) est_output_quiet(out);
  } else {
    est_output_iteration_tables(out);
  }
  const int32_t status = est_bridge_run(bridge);
  copy_from_point(ctx, ms->problem_n);
  ms->restart_iterations = static_cast<int32_t>(it->iterations_done);
  return status;
}

// The fit's outcome: 0 for a usable fit, 1012 for a failed one.
int32_t decide_status(ProcContext* ctx, int32_t s) {
  const NloBridge* bridge = ctx->run->bridge;
  const bool print = printing(ctx);
  if (s == NLO_STATUS_ITERATION_LIMIT && iteration(ctx)->iterations_done >= bridge->results->limits->iteration_limit) {
    set_status_text(ctx, msg::status_iteration_limit);
    const int32_t iterations = ctx->mstate->iterations;
    if (print)
      est_print_convergence_status(ctx, host_str_from_msg_fmt(msg::iteration_limit, iterations), 2);
    else
      host_msg_issue(msg::iteration_limit, iterations);
    return 0;
  }
  if (s == NLO_STATUS_STOPPED) {
    set_status_text(ctx, msg::status_warning);
    if (print) est_print_convergence_status(ctx, host_str_from_msg(msg::stopped_early), 1);
    host_msg_issue(msg::stopped_early);
    // The results are still printed, but the step does not end as a clean one.
    ctx->caveat = rt_max_int(ctx->caveat, kStepCaveat);
    return 0;
  }
  if (s < 0) {
    set_status_text(ctx, msg::status_failed);
    return kStepInconsistent;
  }
  set_status_text(ctx, msg::status_converged);
  if (print)
    est_print_convergence_status(
        ctx, host_str_from_msg(s == NLO_STATUS_NONE ? msg::no_optimization : msg::converged), 0);
  return 0;
}

// After a usable fit: the estimates back on the data's scale, the
// predictions under OUT=, the free-parameter count, the covariance kind
// of COVEST=, the log-likelihood, AIC, SBC and the goodness of fit.
void finish_fit(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  ModelOptions* mo = ctx->mopts;
  FitStats* fit = ctx->fit;
  NloResults* results = ctx->run->bridge->results;
  if (ms->data_scaled) {
    est_unscale_params(ctx);
    ms->data_scaled = 0;
  }

  const int32_t integrate = ms->integration_method;
  mo->predict = ctx->mflags->output_follows;
  mo->eval_mode = 1;
  fit->certain_sets = 0.0;  // the pass below counts them afresh
  const int32_t rc = est_eval_loglik(ctx);
  if (mo->predict != 0 && rc == 0) ctx->run->predictions_written = 1;
  mo->eval_mode = 0;
  mo->predict = 0;
  ms->integration_method = integrate;

  const NloConstraintState* cs = results->bound_state;
  const int32_t a = cs->active_lincon_total + cs->active_bound_total;
  ms->fit_final_value = results->eval_state->final_value;
  fit->free_params = ms->problem_n - a;
  ms->active_constraint_total += a;

  int32_t kind = NLO_COV_HESSIAN;
  if (mo->covest == COVEST_OP) kind = NLO_COV_OUTER_PRODUCT;
  if (mo->covest == COVEST_QML) kind = NLO_COV_SANDWICH;
  results->cov_state->covariance_kind = kind;

  const double f = results->point->objective;
  const bool usable = !std::isnan(f) && std::fabs(f) < kNumSqrtDblMax;
  ms->loglik = usable ? -f : missing_value();
  mo->objective = ms->loglik;
  const double N = fit->choice_sets;
  const double K = fit->free_params;
  if (N > 0 && usable) {
    fit->aic = 2 * (K + f);
    fit->sbc = 2 * f + K * (N <= DBL_MIN ? kLogTiny : std::log(N));
  } else {
    fit->aic = missing_value();
    fit->sbc = missing_value();
  }
  if (est_model_type(ms->eval_model_type).fit_measures) est_fit_measures(ctx);
}

}  // namespace

int32_t est_ml_run(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  const ModelFlags* mf = ctx->mflags;
  NloBridge* bridge = ctx->run->bridge;

  for (int32_t i = 0; i < ms->param_count; ++i) ms->params[i] = 0.0;
  ms->data_scaled = mf->datascale;
  const ModelKind& row = est_model_type(ctx->mopts->model_type);
  if (row.prepare != nullptr) {
    const int32_t rc = row.prepare(ctx);
    if (rc != 0) return rc;
  } else {
    ms->problem_n = ms->param_count;
    ms->main_fit = 1;
    ms->print_fit = 1;
  }
  const int32_t n = ms->param_count;
  ms->active_constraint_total = 0;
  if (mf->randinit == 0) {
    const int32_t rc = start_values(ctx);
    if (rc != 0) return rc;
  }

  auto* start = static_cast<double*>(rt_alloc_zeroed(nullptr, ctx->by_pool, static_cast<int32_t>(sizeof(double) * n)));
  std::memcpy(start, ms->params, sizeof(double) * static_cast<size_t>(n));
  ms->start_vector = start;
  if (test_count(ctx) > 0) return est_restricted_fits(ctx, 0);

  const int32_t rc = est_problem_setup(ctx, 0, nullptr);
  if (rc != 0) return rc;
  NloIterationState* it = iteration(ctx);
  if (mf->randinit != 0) {
    std::memset(it->best_point, 0, sizeof(double) * static_cast<size_t>(n));
    est_random_start(ctx);
  }
  ctx->mopts->accumulate_outer = 0;
  int32_t s = est_bridge_run(bridge);
  if (ctx->repeat_run != 0) host_msg_issue(s >= 0 ? msg::refit_done : msg::refit_not_converged);
  copy_from_point(ctx, n);

  if (s == NLO_STATUS_START_FAILED) {
    MdlValueText covariance;
    if (est_probit_start_singular(ctx, covariance)) {
      const char* text = covariance.text;
      set_status_text(ctx, msg::status_failed);
      if (printing(ctx))
        est_print_convergence_status(ctx, host_str_from_msg_fmt(msg::start_probit_covariance, covariance.length, text),
                                     3);
      host_msg_issue(msg::start_probit_covariance, covariance.length, text);
      return kStepInconsistent;
    }
  }
  if (s == NLO_STATUS_START_FAILED || s == NLO_STATUS_CONSTRAINTS || s == NLO_STATUS_BREAKDOWN) {
    const HostMsgId reason = s == NLO_STATUS_START_FAILED ? msg::start_not_finite
                             : s == NLO_STATUS_CONSTRAINTS ? msg::constraints_infeasible
                                                           : msg::technique_broke_down;
    set_status_text(ctx, msg::status_failed);
    if (printing(ctx)) est_print_convergence_status(ctx, host_str_from_msg(reason), 3);
    host_msg_issue(reason);
    if (s == NLO_STATUS_START_FAILED) explain_failure(ctx);
    return kStepInconsistent;
  }
  ms->main_iterations = static_cast<int32_t>(it->iterations_done);
  ms->restart_iterations = 0;
  if (mf->restart != 0 && (s >= 0 || nlo_status_restartable(s))) s = restart(ctx);
  ms->iterations = ms->main_iterations + ms->restart_iterations;

  const int32_t status = decide_status(ctx, s);
  if (status != 0) return status;
  finish_fit(ctx);
  est_hev_rule_check(ctx);
  return 0;
}

int32_t est_ml_estimate(ProcContext* ctx) {
  RestrictState* rs = ctx->restrict;
  const int32_t t = rs != nullptr ? rs->test_count : 0;
  int32_t rc = 0;
  if (t <= 0) {
    rc = est_ml_run(ctx);
  } else {
    rc = est_ml_run(ctx);
    // A TEST statement whose rows cannot be built (a name that is no
    // parameter, a product of parameters) is an error of the statement, as
    // it is for RESTRICT; a restricted fit that fails only loses its test.
    if (rs->rows_failed != 0) {
      est_close_optimization_group(ctx);
      ctx->status = rc != 0 ? rc : 1;
      return ctx->status;
    }
    rs->test_count = 0;
    ctx->repeat_run = 1;
    rc = est_ml_run(ctx);
    rs->test_count = t;
    ctx->repeat_run = 0;
  }
  // The convergence status closes the optimiser's group; every other way
  // out closes it here.
  est_close_optimization_group(ctx);
  ctx->status = rc;
  return rc;
}
