// The post-estimation step of a fitted model: the active constraints and
// bounds, the optimiser's final tables, the covariance of the estimates by
// COVEST with its rank check, the final log-likelihood and the tests; then
// the problem is released. Also the COVEST matrix itself.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "abi/host_env.h"
#include "abi/nlo_records.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "est/est_bridge.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/module_globals.h"
#include "host/rt_log_text.h"
#include "msg_names.h"
#include "num/num_sandwich.h"
#include "num/num_sweep.h"
#include "proc/restrict/restrict_state.h"

namespace {

int64_t packed_count(int32_t n) { return static_cast<int64_t>(n) * (n + 1) / 2; }

// The optimiser's packed matrix into out, never more than order n holds.
void copy_matrix(const NloMatrix* m, double* out, int32_t n) {
  const int64_t count = std::min<int64_t>(m->count, packed_count(n));
  if (count > 0) std::memcpy(out, m->packed, sizeof(double) * static_cast<size_t>(count));
}

// Copies of the optimiser's active index array after requests 8 and 9:
// per constraint row its position among the active rows (or -1), per
// parameter its bound status.
void active_constraints(ProcContext* ctx, NloBridge* bridge) {
  ModelState* ms = ctx->mstate;
  const NloIterationState* it = bridge->results->eval_state;
  const int32_t rc = est_bridge_request(bridge, NLO_REQ_ACTIVE_CONSTRAINTS);
  if (rc == 2) ctx->mflags->active_lincon_present = 0;
  if (rc == 0) {
    ctx->mflags->active_lincon_present = 1;
    const int32_t records = std::max(ctx->restrict != nullptr ? ctx->restrict->restrict_count : 0,
                                     bridge->options->constraint_count);
    // The optimiser's array has one entry per row, at least n and at least 1.
    const int32_t held = std::max({bridge->results->point->n, bridge->options->constraint_count, 1});
    auto* copy = static_cast<int32_t*>(
        proc_alloc_or_end(ctx->model_pool, static_cast<int64_t>(sizeof(int32_t)) * std::max(records, 1), 0));
    if (copy != nullptr) {
      for (int32_t i = 0; i < records; ++i) copy[i] = i < held ? it->active_index[i] : -1;
      ms->active_lincon = copy;
      ms->active_lincon_count = it->active_count;
    }
  }
  const int32_t n = bridge->results->point->n;
  const int32_t rb = est_bridge_request(bridge, NLO_REQ_ACTIVE_BOUNDS);
  if (rb == 8) ctx->mflags->active_bounds_present = 0;
  if (rb == 0) {
    ctx->mflags->active_bounds_present = 1;
    auto* copy = static_cast<int32_t*>(
        proc_alloc_or_end(ctx->model_pool, static_cast<int64_t>(sizeof(int32_t)) * std::max(n, 1), 0));
    if (copy != nullptr) {
      if (n > 0) std::memcpy(copy, it->active_index, sizeof(int32_t) * static_cast<size_t>(n));
      ms->active_bounds = copy;
    }
  }
}

// A bound's value as a label shows it: plain to ten digits, or in E format
// with three when very small or large ("1.05E-08").
int32_t bound_text(char* text, int32_t size, double v) {
  const double a = std::fabs(v);
  if (v == 0.0 || (a >= 1e-4 && a < 1e6)) return host_snprintf(text, size, "%.10G", v);
  return host_snprintf(text, size, "%.2E", v);
}

void set_label(char* entry, const char* text, int32_t written) {
  const auto length = static_cast<int16_t>(std::clamp(written, 0, kParamNameEntry - 2));
  std::memcpy(entry, &length, sizeof length);
  std::memcpy(entry + 2, text, static_cast<size_t>(length));
}

// A bound at which parameter i ended: "NAME >= value", "NAME <= value", or
// "NAME = value" for a fixed one.
int32_t bound_label(const ProcContext* ctx, const NloBridge* bridge, int32_t i, int32_t status, char* text,
                    int32_t size) {
  if (ctx->mstate->param_names == nullptr) return 0;
  const char* entry = ctx->mstate->param_names + static_cast<ptrdiff_t>(kParamNameEntry) * i;
  int16_t length = 0;
  std::memcpy(&length, entry, sizeof length);
  const NloOptions* o = bridge->options;
  const double value = status == 0 && o->lower != nullptr   ? o->lower[i]
                       : status == 1 && o->upper != nullptr ? o->upper[i]
                                                            : o->start[i];
  const char* relation = status == 0 ? ">=" : status == 1 ? "<=" : "=";
  char number[40];
  bound_text(number, sizeof number, value);
  return host_snprintf(text, size, "%.*s %s %s", static_cast<int>(length), entry + 2, relation, number);
}

// A constraint row's own label: a restriction's "Restrict<i>" in the order
// of the RESTRICT statements, a test's or a BOUNDS row's text.
int32_t row_label(const ProcContext* ctx, int32_t r, char* text, int32_t size) {
  const RestrictState* rs = ctx->restrict;
  if (rs == nullptr) return host_snprintf(text, size, "Restrict%d", r + 1);
  const int32_t q = rs->eq_row_count;
  const int32_t e = ctx->equality_constraint_count;
  const RestrictEquation* eq = nullptr;
  if (r < q) {
    eq = &rs->eq_rows[r];
  } else if (r < e) {
    eq = rs->current_test;
    for (int32_t k = r - q; eq != nullptr && k > 0; --k) eq = eq->next;
  } else if (r - e < rs->ineq_row_count) {
    eq = &rs->ineq_rows[r - e];
  }
  if (eq == nullptr) return host_snprintf(text, size, "Restrict%d", r + 1);
  if (eq->row_label.length > 0 && eq->row_label.chars != nullptr)
    return host_snprintf(text, size, "%.*s", static_cast<int>(eq->row_label.length), eq->row_label.chars);
  // The row's text with its runs of blanks made single and its ends trimmed.
  int32_t length = 0;
  for (const char* p = eq->display_text; *p != '\0' && p < eq->display_text + kDisplayTextSize && length < size - 1; ++p) {
    if (*p == ' ' && (length == 0 || text[length - 1] == ' ')) continue;
    text[length++] = *p;
  }
  while (length > 0 && text[length - 1] == ' ') --length;
  text[length] = '\0';
  return length;
}

// One counted label per active constraint, in the optimiser's
// order: the bounds in parameter order, then the rows by their position;
// out of memory ends the step.
char* constraint_labels(const ProcContext* ctx, const NloBridge* bridge, int32_t c) {
  auto* labels = static_cast<char*>(
      proc_alloc_or_end(host_env->task_allocator, static_cast<int64_t>(kParamNameEntry) * c, 0));
  std::memset(labels, 0, static_cast<size_t>(kParamNameEntry) * static_cast<size_t>(c));
  const ModelState* ms = ctx->mstate;
  char text[kParamNameEntry * 2];
  int32_t k = 0;
  if (ctx->mflags->active_bounds_present != 0 && ms->active_bounds != nullptr) {
    const int32_t n = bridge->results->point->n;
    for (int32_t i = 0; i < n && k < c; ++i) {
      if (ms->active_bounds[i] < 0) continue;
      const int32_t written = bound_label(ctx, bridge, i, ms->active_bounds[i], text, sizeof text);
      if (written > 0) set_label(labels + static_cast<ptrdiff_t>(kParamNameEntry) * k, text, written);
      ++k;
    }
  }
  const int32_t bounds = k;
  if (ctx->mflags->active_lincon_present != 0 && ms->active_lincon != nullptr) {
    const int32_t rows = bridge->options->constraint_count;
    for (int32_t r = 0; r < rows; ++r) {
      const int32_t at = bounds + ms->active_lincon[r];
      if (ms->active_lincon[r] < 0 || at >= c) continue;
      const int32_t written = row_label(ctx, r, text, sizeof text);
      if (written > 0) set_label(labels + static_cast<ptrdiff_t>(kParamNameEntry) * at, text, written);
    }
  }
  // An entry nothing above named keeps the plain count.
  for (int32_t i = 0; i < c; ++i) {
    char* entry = labels + static_cast<ptrdiff_t>(kParamNameEntry) * i;
    int16_t length = 0;
    std::memcpy(&length, entry, sizeof length);
    if (length == 0) set_label(entry, text, host_snprintf(text, sizeof text, "Restrict%d", i + 1));
  }
  return labels;
}

// The optimiser's final tables: 0, or 1 when they could not be printed.
int32_t print_final_tables(ProcContext* ctx, NloBridge* bridge, int32_t c) {
  NloResults* results = bridge->results;
  NloOutput* out = bridge->output_holder->output;
  const double n_sets = ctx->fit->choice_sets;
  results->cov_state->setting_50 = 1;
  if (c > 0) {
    char* labels = constraint_labels(ctx, bridge, c);
    if (labels == nullptr) return 1;
    out->setting_ac = 1;
    out->table_names[NLO_TABLE_LINCON_SOL] = "ActiveLinConSol";
    out->quiet = 0;
    bridge->output_holder->labels->constraint_labels = labels;
    bridge->output_holder->labels->label_count = c;
    results->cov_state->setting_60 = 1;
    results->cov_state->setting_61 = 1;
  } else {
    out->setting_ac = 1;
  }
  results->cov_state->observation_count = n_sets;
  bridge->options->cov_phase = 2;
  results->cov_state->setting_48 = 0;
  out->table_names[NLO_TABLE_PARAMETER_ESTIMATES_RESULTS] = "ParameterEstimates";
  out->quiet = 0;
  if (ctx->mflags->covb != 0) out->table_names[NLO_TABLE_COVB] = "CovB";
  if (ctx->mflags->corrb != 0) out->table_names[NLO_TABLE_CORRB] = "CorrB";
  if (est_bridge_request(bridge, NLO_REQ_PRINT_RESULTS) != 0) {
    est_release_problem(ctx, 0);
    return 1;
  }
  return 0;
}

// Parameter i ended at a bound or the restrictions pin it: the optimiser
// gave it no standard error, it is not fixed on purpose, and the matrix has
// information on it (else it is inestimable, which the rank must show).
bool pinned(const ProcContext* ctx, const double* matrix, int32_t n, int32_t i) {
  const ModelState* ms = ctx->mstate;
  if (ms->cov_request_failed != 0 || !std::isnan(ms->std_errors[i])) return false;
  if (ctx->mflags->active_bounds_present != 0 && ms->active_bounds != nullptr && ms->active_bounds[i] == 2) return false;
  for (int32_t j = 0; j < n; ++j)
    if (matrix[j <= i ? packed_count(i) + j : packed_count(j) + i] != 0.0) return true;
  return false;
}

// The covariance of the estimates from the optimiser and the COVEST matrix
// with its rank; a shortfall is reported and the run goes on.
void covariance(ProcContext* ctx, NloBridge* bridge) {
  ModelState* ms = ctx->mstate;
  NloResults* results = bridge->results;
  const int32_t n = results->point->n;
  const int64_t count = std::max<int64_t>(packed_count(n), 1);
  const auto doubles = [&](HostAllocator* pool, int64_t k) {
    return static_cast<double*>(proc_alloc_or_end(pool, static_cast<int64_t>(sizeof(double)) * k, 0));
  };
  ms->covariance = doubles(ctx->model_pool, count);
  ms->covest_matrix = doubles(ctx->model_pool, count);
  ms->std_errors = doubles(ctx->model_pool, std::max(n, 1));
  auto* status = static_cast<char*>(proc_alloc_or_end(ctx->by_pool, n + 2, 0));
  // The sweep needs 2n doubles of work; the sandwich n.
  auto* work = static_cast<double*>(rt_alloc_zeroed(nullptr, ctx->by_pool,
                                                    static_cast<int32_t>(sizeof(double)) * std::max(2 * n, 1)));
  ms->cov_request_failed = 0;
  if (ms->covariance == nullptr || ms->covest_matrix == nullptr || ms->std_errors == nullptr || status == nullptr ||
      work == nullptr)
    return;

  const int32_t rc = est_covariance(ctx, ms->covest_matrix, n, work);
  results->cov_state->observation_count = ctx->fit->choice_sets;
  results->cov_state->setting_60 = 1;
  if (est_bridge_request(bridge, NLO_REQ_COVARIANCE) != 0) {
    ms->cov_request_failed = 1;
  } else {
    copy_matrix(results->matrix, ms->covariance, n);
    if (n > 0) std::memcpy(ms->std_errors, results->cov_state->std_errors, sizeof(double) * static_cast<size_t>(n));
  }
  int32_t rank = 0;
  int32_t wanted = n;
  if (rc == 0) {
    // A parameter that ended at a bound or that the restrictions pin has no
    // freedom, so the rank is asked of the others alone: a copy without
    // its row and column. The swept matrix itself keeps every parameter.
    const int64_t count_n = packed_count(n);
    double* free_part = nullptr;
    for (int32_t i = 0; i < n && free_part == nullptr; ++i)
      if (pinned(ctx, ms->covest_matrix, n, i))
        free_part =
            static_cast<double*>(proc_alloc_or_end(ctx->by_pool, static_cast<int64_t>(sizeof(double)) * count_n, 0));
    if (free_part != nullptr) {
      std::memcpy(free_part, ms->covest_matrix, sizeof(double) * static_cast<size_t>(count_n));
      for (int32_t i = 0; i < n; ++i) {
        if (!pinned(ctx, ms->covest_matrix, n, i)) continue;
        --wanted;
        for (int32_t j = 0; j < n; ++j) free_part[j <= i ? packed_count(i) + j : packed_count(j) + i] = 0.0;
      }
    }
    std::memset(status, '0', static_cast<size_t>(n));
    rank = num_sweep_ginv(ms->covest_matrix, n, n, status, ctx->singular, work);
    if (free_part != nullptr) {
      std::memset(status, '0', static_cast<size_t>(n));
      rank = num_sweep_ginv(free_part, n, n, status, ctx->singular, work);
      rt_free(ctx->by_pool, free_part);
    }
  }
  if (rc != 0 || rank < wanted) {
    const bool tests = ctx->restrict != nullptr && ctx->restrict->test_count > 0;
    host_msg_issue(tests ? msg::covariance_not_full_rank_tests : msg::covariance_not_full_rank);
  }
}

}  // namespace

int32_t est_covariance(ProcContext* ctx, double* out, int32_t n, double* work) {
  NloBridge* bridge = ctx->run->bridge;
  const NloMatrix* m = bridge->results->matrix;
  const int32_t covest = ctx->mopts->covest;
  if (covest < COVEST_OP || covest > COVEST_QML) {
    rt_print_text(msg::covest_undefined);
    return 1;
  }
  if (const int32_t rc = est_bridge_request(bridge, NLO_REQ_HESSIAN); rc != 0) return rc;
  if (covest == COVEST_HESSIAN) {
    copy_matrix(m, out, n);
    return 0;
  }
  if (covest == COVEST_OP) {
    if (const int32_t rc = est_nlo_crossproduct(bridge); rc != 0) return rc;
    copy_matrix(m, out, n);
    return 0;
  }
  // QML: the sandwich H^-1 O H^-1 of the Hessian and the outer products.
  const int32_t bytes = static_cast<int32_t>(sizeof(double) * static_cast<size_t>(std::max<int64_t>(packed_count(n), 1)));
  auto* h = static_cast<double*>(rt_alloc_zeroed(nullptr, ctx->by_pool, bytes));
  copy_matrix(m, h, n);
  if (const int32_t rc = num_ginv_rank_deficient(h, n, ctx->by_pool); rc != 0) return rc;
  if (const int32_t rc = est_nlo_crossproduct(bridge); rc != 0) return rc;
  auto* o = static_cast<double*>(rt_alloc_zeroed(nullptr, ctx->by_pool, bytes));
  copy_matrix(m, o, n);
  num_packed_sandwich(n, h, o, out, work);
  return 0;
}

int32_t est_results_and_tests(ProcContext* ctx) {
  NloBridge* bridge = ctx->run->bridge;
  ModelState* ms = ctx->mstate;
  active_constraints(ctx, bridge);

  const int32_t n_problem = ms->problem_n;
  ms->cov_included = static_cast<double*>(
      proc_alloc_or_end(ctx->model_pool, static_cast<int64_t>(sizeof(double)) * std::max(n_problem, 1), 0));
  if (ms->cov_included != nullptr) std::fill(ms->cov_included, ms->cov_included + n_problem, 1.0);

  const NloConstraintState* cs = bridge->results->bound_state;
  const int32_t c = cs->active_lincon_total + cs->active_bound_total;

  if (ctx->mflags->print != 0 && ctx->manager != nullptr) {
    est_dependency_note(ctx);
    if (print_final_tables(ctx, bridge, c) != 0) return 1;
  } else {
    bridge->results->cov_state->setting_50 = 1;
    bridge->options->cov_phase = 2;
    bridge->results->cov_state->setting_48 = 0;
  }

  covariance(ctx, bridge);
  est_separation_check(ctx);
  est_probit_edge_check(ctx);
  ctx->mopts->objective = -bridge->results->point->objective;
  est_compute_tests(ctx);
  if (ctx->mflags->print != 0 && ctx->manager != nullptr) est_print_test_results(ctx);
  est_release_problem(ctx, 0);
  return 0;
}
