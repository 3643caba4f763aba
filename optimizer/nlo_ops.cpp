// bridge_reset, bridge_setup, bridge_run and bridge_request. Exceptions the
// host raises inside a callback pass through untouched (every resource here
// is owned by an object); only running out of memory is caught, here at the
// operation boundary, and turned into a failure result.
#include "nlo_ops.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "abi/nlo_option_words.h"
#include "nlo_engine.h"
#include "nlo_eval.h"
#include "nlo_messages.h"
#include "nlo_print_results.h"
#include "nlo_requests.h"
#include "nlo_run.h"
#include "nlo_settings.h"

// Prepares, runs, queries and clears one optimisation problem held in an engine. Setup completes
// the caller's options, sizes the engine's vectors and points the state blocks into them;
// problem_ready then lets a run or a request through. Reset withdraws that flag and drops both
// problem and results, while setup itself drops the results of the run before. The state blocks
// borrow memory from the vectors and from the caller's options, so vectors and pointers must be
// renewed together.
void nlo_forget_problem(NloEngine& e) {
  NloOptions& o = *e.bridge->options;
  o.has_bounds = 0;
  o.lower = nullptr;
  o.upper = nullptr;
  o.has_constraints = 0;
  o.constraint_count = 0;
  o.equality_count = 0;
  e.callbacks.constraints = nullptr;
  e.callbacks.hessian = nullptr;
  NloOutput& out = e.output;
  for (const char*& name : out.table_names) name = nullptr;
  out.quiet = 0;
  out.print_level = 0;
  out.request_flags = 0;
  out.setting_ac = 0;
  e.problem_ready = false;
  e.technique = 0;
  e.gradient.clear();
  e.packed.clear();
  e.best_point.clear();
  e.multipliers.clear();
  e.std_errors.clear();
  e.active_index.clear();
  nlo_forget_run(e);
  // The dimension outlives the reset; the rest of the point, including its pointer into the
  // gradient just cleared, is replaced.
  const int32_t n = e.point.n;
  e.point = NloPoint{};
  e.point.n = n;
  e.point.objective = DBL_MAX;
  e.matrix = NloMatrix{};
  e.iteration = NloIterationState{};
  // The cell points into the block itself, so it must be set again after the block is reassigned.
  e.iteration.objective_cell = &e.iteration.objective_value;
  e.limits = NloLimits{};
  e.constraints = NloConstraintState{};
  e.covariance = NloCovarianceSettings{};
  e.results.request = 0;
}

// Clears what a run and its covariance leave behind but not the problem, so setup can call it
// without touching options or callbacks.
void nlo_forget_run(NloEngine& e) {
  e.bound_status.clear();
  e.row_position.clear();
  e.null_basis.clear();
  e.null_columns = -1;
  e.had_bounds = false;
  e.row_count = 0;
  e.multiplier_kind.clear();
  e.active_normals.clear();
  e.cov_point.clear();
  e.cov_kind = 0;
  e.cov_inestimable.clear();
  e.cov_held.clear();
  e.final_point.clear();
  e.final_gradient.clear();
  e.final_hessian.clear();
}

void nlo_bridge_reset(NloBridge* b) {
  if (NloEngine* e = nlo_engine(b)) nlo_forget_problem(*e);
}

namespace {

// The defaults the procedure's set-up writes, for blocks that come without
// one (the module's own callers); a word already given stays.
void fill_problem_defaults(NloOptions& o, int32_t technique) {
  // Settings are read before any default is written. max_iterations is filled first because the
  // history interval and the call limit below are derived from it.
  const NloSettings s = nlo_settings_from(o, technique);
  if (!nlo_given(o.max_iterations)) o.max_iterations = s.max_iterations;
  if (!nlo_given(nlo_fconv(o))) nlo_fconv(o) = 1e-16;
  if (!nlo_given(nlo_lcepsilon(o))) nlo_lcepsilon(o) = 1e-8;
  if (nlo_history_interval(o) == 0) nlo_history_interval(o) = o.max_iterations <= 15 ? -1 : 5;
  // The pieces meet at their ends: 24 iterations give 2500 calls, 25 also 2500, 50 give 5000, 70
  // and more give 7000.
  if (!nlo_given(o.max_function_calls))
    o.max_function_calls = o.max_iterations < 25 ? 2500 : o.max_iterations <= 70 ? 100 * o.max_iterations : 7000;
  if (!nlo_given(nlo_gconv(o))) nlo_gconv(o) = 1e-8;
  if (!nlo_given(nlo_absfconv(o))) nlo_absfconv(o) = 0;
  if (!nlo_given(nlo_absgconv(o))) nlo_absgconv(o) = 1e-5;
  if (!nlo_given(o.objective_bound)) o.objective_bound = o.maximize ? kNloSqrtDblMax : -kNloSqrtDblMax;
}

int32_t setup(NloEngine& e, NloOutput* out) {
  NloOptions& o = *e.bridge->options;
  if (out != nullptr && out != &e.output) e.output = *out;
  const int32_t n = o.n;
  if (n < 1 || o.start == nullptr || o.user_data == nullptr) return 1;
  // Computed in 64 bits because the count is stored as int32_t: n = 65535 gives 2147450880 and
  // fits, n = 65536 gives 2147516416 and is refused.
  const int64_t packed = static_cast<int64_t>(n) * (n + 1) / 2;
  if (packed > INT32_MAX) return 1;

  int32_t technique = o.technique;
  if (!nlo_technique_runnable(technique)) {
    if (technique != 0) nlo_note(e, NLO_MSG_TECHNIQUE_REPLACED, {std::to_string(technique)});
    technique = TECH_QUANEW_PROC;
  }
  if (nlo_given(o.update) && nlo_update_for(technique, o.update) != o.update && nlo_update_for(technique, 0) != 0)
    nlo_note(e, NLO_MSG_UPDATE_REPLACED, {std::to_string(o.update), std::to_string(technique)});
  fill_problem_defaults(o, technique);

  const size_t active = static_cast<size_t>(std::max({n, o.constraint_count, 1}));
  e.gradient.assign(n, 0.0);
  e.packed.assign(static_cast<size_t>(packed), 0.0);
  e.best_point.assign(o.start, o.start + n);
  e.multipliers.assign(active, 0.0);
  e.std_errors.assign(n, 0.0);
  e.active_index.assign(active, -1);
  nlo_forget_run(e);

  e.technique = technique;
  e.point.n = n;
  e.point.objective = DBL_MAX;
  e.point.gradient = e.gradient.data();
  e.point.user_data = o.user_data;
  e.matrix.count = static_cast<int32_t>(packed);
  e.matrix.packed = e.packed.data();
  NloIterationState& it = e.iteration;
  // Pointers are taken only after the vectors have their final size, since a later assign could
  // move the storage. current_point is the caller's start vector itself, while best_point is a
  // separate copy.
  it = NloIterationState{};
  it.technique = technique;
  it.current_point = o.start;
  it.best_point = e.best_point.data();
  it.objective_cell = &it.objective_value;
  it.active_index = e.active_index.data();
  e.limits.iteration_limit = o.max_iterations;
  // Bounds count only with the flag and both arrays; otherwise both pointers are null, so neither
  // side appears alone.
  e.constraints.bounds_present = o.has_bounds && o.lower && o.upper;
  e.constraints.lower = e.constraints.bounds_present ? o.lower : nullptr;
  e.constraints.upper = e.constraints.bounds_present ? o.upper : nullptr;
  e.constraints.multipliers = e.multipliers.data();
  e.covariance.std_errors = e.std_errors.data();
  e.problem_ready = true;
  return 0;
}

}  // namespace

int32_t nlo_bridge_setup(NloBridge* b, NloOutput* out) {
  NloEngine* e = nlo_engine(b);
  if (e == nullptr) return 1;
  try {
    return setup(*e, out);
  } catch (const std::bad_alloc&) {
    // Memory may have run out with some vectors already resized and state blocks still pointing at
    // old storage, so runs stay refused until a setup succeeds.
    e->problem_ready = false;
    nlo_note(*e, NLO_MSG_NO_MEMORY, {"bridge_setup"});
    return 1;
  }
}

int32_t nlo_bridge_run(NloBridge* b) {
  NloEngine* e = nlo_engine(b);
  if (e == nullptr || !e->problem_ready) return NLO_STATUS_BREAKDOWN;
  try {
    return nlo_run(*e);
  } catch (const std::bad_alloc&) {
    nlo_note(*e, NLO_MSG_NO_MEMORY, {"bridge_run"});
    return NLO_STATUS_BREAKDOWN;
  }
}

int32_t nlo_bridge_request(NloBridge* b) {
  NloEngine* e = nlo_engine(b);
  if (e == nullptr || !e->problem_ready) return 1;
  try {
    // The operation is chosen by the code in results.request, which must be written beforehand; an
    // unknown code fails like an unprepared problem.
    switch (e->results.request) {
      case NLO_REQ_HESSIAN: return nlo_request_hessian(*e);
      case NLO_REQ_COVARIANCE: return nlo_request_covariance(*e);
      case NLO_REQ_ACTIVE_CONSTRAINTS: return nlo_request_active_rows(*e);
      case NLO_REQ_ACTIVE_BOUNDS: return nlo_request_active_bounds(*e);
      case NLO_REQ_PRINT_RESULTS: return nlo_request_print_results(*e);
      default: return 1;
    }
  } catch (const std::bad_alloc&) {
    nlo_note(*e, NLO_MSG_NO_MEMORY, {"bridge_request"});
    return 1;
  }
}
