// The module's entry function and the records' lifecycle: nlo_entry makes an
// engine and links every record into the bridge; bridge_terminate frees it.
// Live bridges are remembered so that the step-end hook can end any bridge
// its owner left running.
#include "nlo_entry.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <new>
#include <set>

#include "abi/nlo_option_words.h"
#include "nlo_engine.h"
#include "nlo_ops.h"

namespace {

// The set is built on first use, so it does not depend on the order in which static objects are
// initialised. It holds the bridges' addresses without owning them.
std::set<NloBridge*>& live_bridges() {
  static std::set<NloBridge*> live;
  return live;
}

// Initialised by position: the five null entries keep the request function in its slot, so the
// order must follow NloBridgeOps. All bridges share this one table.
constexpr NloBridgeOps kOps = {
    nlo_bridge_terminate, nlo_bridge_run, nlo_bridge_reset, nlo_bridge_apply_options, nlo_bridge_setup,
    {nullptr, nullptr, nullptr, nullptr, nullptr}, nlo_bridge_request,
};

}  // namespace

void nlo_default_options(NloOptions& o) {
  const double none = std::numeric_limits<double>::quiet_NaN();
  // Clears the whole block first, so settings and pointers from earlier use go too, and fields in
  // neither list below keep their initial value.
  o = NloOptions{};
  o.print_option = NLO_NO_VALUE_OPTION;
  o.block_kind = 1;
  for (int32_t* w : {&o.update, &o.line_search, &o.version, &o.hescal, &o.min_iterations, &o.restart, &o.random,
                     &o.damp_step_given, &o.inhessian_given, &o.diahes, &o.nomiss, &o.max_step_iterations,
                     &o.count_absfconv, &o.count_absgconv, &o.count_absxconv, &o.count_fconv2, &o.count_fconv,
                     &o.count_gconv2, &o.count_gconv, &o.count_xconv})
    *w = NLO_NO_VALUE_OPTION;
  // NaN marks a real option as not given. It compares unequal even to itself, so readers must test
  // for it with isnan.
  for (double* d : {&o.max_iterations,
                    &o.max_iterations_2,
                    &o.max_function_calls,
                    &o.max_time,
                    &o.inf_step,
                    &o.damp_step,
                    &o.ls_precision,
                    &o.absxconv,
                    &o.fconv2,
                    &o.gconv2,
                    &o.xconv,
                    &o.fsize,
                    &o.xsize,
                    &o.max_step,
                    &o.singular,
                    &o.objective_bound,
                    &o.instep,
                    &o.asingular,
                    &nlo_gconv(o),
                    &nlo_absfconv(o),
                    &o.msingular,
                    &o.vsingular,
                    &nlo_absgconv(o),
                    &o.lc_deact,
                    &o.lc_singular,
                    &o.cov_fuzz,
                    &o.inhessian,
                    &nlo_lcepsilon(o),
                    &nlo_fconv(o)})
    *d = none;
}

// e.bridge must be set beforehand. The bridge and the records receive addresses inside e, so the
// engine must stay where it is until it is deleted.
void nlo_link_records(NloEngine& e) {
  NloBridge* b = e.bridge;
  b->callbacks = &e.callbacks;
  b->output_holder = &e.holder;
  b->options = &e.options;
  b->results = &e.results;
  b->ops = &kOps;
  b->engine = &e;
  e.holder.output = &e.output;
  e.holder.labels = &e.labels;
  e.results.point = &e.point;
  e.results.bound_state = &e.constraints;
  e.results.limits = &e.limits;
  e.results.eval_state = &e.iteration;
  e.results.cov_state = &e.covariance;
  e.results.matrix = &e.matrix;
  // Evaluation rejects DBL_MAX as an objective, so a callback that succeeds without ever having
  // written one is not taken to have produced a value.
  e.point.objective = DBL_MAX;
  e.iteration.objective_cell = &e.iteration.objective_value;
}

int32_t nlo_entry(NloBridge* bridge, int32_t* /*word*/) {
  if (bridge == nullptr) return 1;
  NloEngine* e = new (std::nothrow) NloEngine;
  if (e == nullptr) return 1;
  // Registration can throw, so it comes before the first write to the bridge; on failure the
  // engine is freed and the bridge is unchanged.
  try {
    live_bridges().insert(bridge);
  } catch (const std::bad_alloc&) {
    delete e;
    return 1;
  }
  e->bridge = bridge;
  nlo_default_options(e->options);
  nlo_link_records(*e);
  return 0;
}

// Clearing b->engine makes a second call return at once. b->ops stays set, as it points to the
// static table and not into the deleted engine.
void nlo_bridge_terminate(NloBridge* b) {
  NloEngine* e = nlo_engine(b);
  if (e == nullptr) return;
  live_bridges().erase(b);
  b->callbacks = nullptr;
  b->output_holder = nullptr;
  b->options = nullptr;
  b->results = nullptr;
  b->engine = nullptr;
  delete e;
}

// Takes the first element afresh each time, because terminating a bridge erases it from the set
// and would invalidate an iterator held across the call.
void nlo_step_end_hook() {
  while (!live_bridges().empty()) nlo_bridge_terminate(*live_bridges().begin());
}

int nlo_live_bridge_count() { return static_cast<int>(live_bridges().size()); }
