/*
 * Implements the bridge's operation table with functions that log each call and play back a
 * script. The constructor links the records together and stores the object in g_fake, through
 * which the operations reach it, so one instance may live at a time. Set-up copies the options it
 * finds, then points the iteration at the caller's start array; a run writes its scripted point
 * there and calls the gradient callback. A run that has a point therefore needs a successful
 * set-up before it.
 */
#include "fake_bridge.h"

#include <bit>
#include <cstring>

#include "abi/nlo_option_words.h"
#include "core/model_records.h"
#include "core/proc_context.h"

namespace {

FakeBridge* g_fake = nullptr;

void fake_terminate(NloBridge*) { g_fake->calls.push_back("terminate"); }

// Emptying both slots lets the next set-up's hessian_slot and constraints_slot show what was
// registered since this reset; the gradient slot stays.
void fake_reset(NloBridge* b) {
  g_fake->calls.push_back("reset");
  b->callbacks->constraints = nullptr;
  b->callbacks->hessian = nullptr;
}

int32_t fake_apply(NloBridge*, NloOptions*, const StmtRecord*) {
  g_fake->calls.push_back("apply");
  return 0;
}

int32_t fake_setup(NloBridge* b, NloOutput*) {
  FakeBridge& f = *g_fake;
  f.calls.push_back("setup");
  const NloOptions& o = *b->options;
  FakeSetup s;
  s.n = o.n;
  s.technique = o.technique;
  s.max_iterations = o.max_iterations;
  s.derivative_kind = o.derivative_kind;
  s.request_flags = f.output.request_flags;
  s.quiet = f.output.quiet;
  s.hessian_slot = b->callbacks->hessian != nullptr;
  s.constraints_slot = b->callbacks->constraints != nullptr;
  s.start.assign(o.start, o.start + o.n);
  auto* ctx = static_cast<ProcContext*>(o.user_data);
  s.eval_type = ctx != nullptr ? ctx->mstate->eval_model_type : 0;
  f.setups.push_back(s);
  // The snapshot is already stored, so a refused set-up still shows in setups, while the iteration
  // and bounds stay as they were.
  if (f.setup_result != 0) return f.setup_result;
  f.best.assign(o.start, o.start + o.n);
  f.prepare(o.n, o.user_data);
  // Must follow prepare, which clears the whole iteration record. This aliases the caller's array,
  // so a run changes the caller's parameters directly.
  f.iteration.current_point = o.start;
  f.limits.iteration_limit = o.max_iterations;
  if (!f.lower.empty()) {
    f.constraints.bounds_present = 1;
    f.constraints.lower = f.lower.data();
    f.constraints.upper = f.upper.data();
  } else {
    f.constraints.bounds_present = o.has_bounds;
    f.constraints.lower = o.lower;
    f.constraints.upper = o.upper;
  }
  return 0;
}

int32_t fake_run(NloBridge* b) {
  FakeBridge& f = *g_fake;
  f.calls.push_back("run");
  FakeRun r;
  // Once the script is used up, the default run applies: status 0, one iteration, the point
  // unchanged and the gradient evaluated.
  if (f.next_run < f.script.size()) r = f.script[f.next_run++];
  double* x = f.iteration.current_point;
  for (size_t i = 0; i < r.point.size() && static_cast<int32_t>(i) < f.point.n; ++i) x[i] = r.point[i];
  f.iteration.iterations_done = r.iterations;
  if (r.evaluate) f.run_results.push_back(b->callbacks->gradient(b));
  return r.status;
}

int32_t fake_request(NloBridge* b) {
  g_fake->calls.push_back("request " + std::to_string(b->results->request));
  return 0;
}

}  // namespace

FakeBridge::FakeBridge() {
  g_fake = this;
  ops.bridge_terminate = fake_terminate;
  ops.bridge_run = fake_run;
  ops.bridge_reset = fake_reset;
  ops.bridge_apply_options = fake_apply;
  ops.bridge_setup = fake_setup;
  ops.bridge_request = fake_request;
  holder.output = &output;
  results.point = &point;
  results.eval_state = &iteration;
  results.limits = &limits;
  results.bound_state = &constraints;
  results.cov_state = &covariance;
  results.matrix = &matrix;
  bridge.ops = &ops;
  bridge.callbacks = &callbacks;
  bridge.options = &options;
  bridge.output_holder = &holder;
  bridge.results = &results;
  options.print_option = NLO_NO_VALUE_OPTION;
  options.max_iterations = 30;
  options.technique = 2;
  const double unset = std::bit_cast<double>(0x7FF8000000000000ULL);
  nlo_fconv(options) = nlo_lcepsilon(options) = nlo_gconv(options) = nlo_absfconv(options) = nlo_absgconv(options) =
      options.objective_bound = options.max_function_calls = unset;
}

FakeBridge::~FakeBridge() { g_fake = nullptr; }

void FakeBridge::prepare(int32_t n, void* context) {
  gradient.assign(static_cast<size_t>(n), 0.0);
  packed.assign(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
  // Start values that set-up has just copied into best are long enough and survive; zeros are
  // filled in only when it is too short.
  if (best.size() < static_cast<size_t>(n)) best.assign(static_cast<size_t>(n), 0.0);
  point.n = n;
  point.objective = DBL_MAX;
  point.gradient = gradient.data();
  point.user_data = context;
  matrix.count = static_cast<int32_t>(packed.size());
  matrix.packed = packed.data();
  iteration = NloIterationState{};
  iteration.best_point = best.data();
  iteration.objective_cell = &iteration.objective_value;
}
