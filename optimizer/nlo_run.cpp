// bridge_run's driver: evaluates the start, runs the technique iteration by
// iteration under the limits and criteria, and leaves the best accepted
// point in the start vector, NloPoint and the iteration state.
#include "nlo_run.h"

#include <cfloat>
#include <chrono>
#include <cmath>

#include "nlo_messages.h"
#include "nlo_technique.h"

namespace {

const char* technique_name(int32_t t) {
  switch (t) {
    case TECH_TRUREG: return "TRUREG";
    case TECH_NEWRAP: return "NEWRAP";
    case TECH_NRRIDG: return "NRRIDG";
    case TECH_OLDRAP: return "OLDRAP";
    case TECH_DBLDOG: return "DBLDOG";
    case TECH_HYQUAN: return "HYQUAN";
    case TECH_CONGRA: return "CONGRA";
    case TECH_NMSIMP: return "NMSIMP";
    case TECH_NMSIM2: return "NMSIM2";
    default: return "QUANEW";
  }
}

struct Best {
  Vec x;
  double f = INFINITY;
  Vec g;
  // A later point level with the best within rounding is preferred: the
  // techniques accept such points only when the gradient shrank.
  void offer(const NloIterate& it) {
    if (it.f < f || (std::isfinite(f) && it.f <= f + 1e-13 * std::max(std::fabs(f), 1.0))) {
      x = it.x;
      f = it.f;
      g = it.g;
    }
  }
};

}  // namespace

int32_t nlo_run(NloEngine& e) {
  NloOptions& o = *e.bridge->options;
  NloIterationState& st = e.iteration;
  st.iterations_done = 0;
  const NloSettings s = nlo_settings_from(o, e.technique);
  // A limit written as no value falls back to the technique's own.
  const double limit = nlo_given(e.limits.iteration_limit) ? e.limits.iteration_limit : s.max_iterations;
  const bool notes = (e.holder.output ? e.holder.output->request_flags : 0) & 1 ? false : true;
  const auto t0 = std::chrono::steady_clock::now();
  NloEvaluator ev(e, s);
  const int n = ev.n();

  NloIterate it;
  it.x = Eigen::Map<const Vec>(o.start, n);
  const Vec x0 = it.x;
  if (!ev.value_gradient(it.x, it.f, it.g)) {
    // Leave the start as it came; the objective is not available.
    ev.publish(x0, DBL_MAX, Vec());
    e.point.objective = DBL_MAX;
    st.final_value = NAN;
    return NLO_STATUS_START_FAILED;
  }
  Best best;
  best.offer(it);
  int32_t status = -100;
  std::unique_ptr<NloTechnique> tech;
  if (s.technique == TECH_NONE) {
    status = NLO_STATUS_NONE;
  } else {
    tech = nlo_make_technique(ev, s);
    if (!tech || !tech->start(it)) {
      ev.publish(it.x, it.f, it.g);
      st.final_value = it.g.cwiseAbs().maxCoeff();
      return NLO_STATUS_START_FAILED;
    }
    NloCriteria criteria(s);
    int c = tech->converged(criteria, it, nullptr, NAN);
    if (c >= 0) status = c;
    while (status == -100) {
      if (st.iterations_done >= limit) {
        status = NLO_STATUS_ITERATION_LIMIT;
        if (notes) nlo_note(e, NLO_MSG_ITERATION_LIMIT, {nlo_number_text(limit)});
        break;
      }
      if (static_cast<double>(ev.function_calls()) >= s.max_function_calls) {
        status = NLO_STATUS_STOPPED;
        if (notes) nlo_note(e, NLO_MSG_FUNCTION_LIMIT, {nlo_number_text(s.max_function_calls)});
        break;
      }
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (elapsed >= s.max_time) {
        status = NLO_STATUS_STOPPED;
        if (notes) nlo_note(e, NLO_MSG_TIME_LIMIT, {nlo_number_text(s.max_time)});
        break;
      }
      const Vec x_prev = it.x;
      const double f_prev = it.f;
      NloStep step = tech->iterate(it);
      if (step == NloStep::NoProgress) {
        status = NLO_STATUS_STOPPED;
        if (notes) nlo_note(e, NLO_MSG_NO_PROGRESS);
        break;
      }
      if (step == NloStep::Breakdown) {
        status = NLO_STATUS_BREAKDOWN;
        if (notes) nlo_note(e, NLO_MSG_BREAKDOWN, {technique_name(s.technique)});
        break;
      }
      if (tech->moves_every_iteration() && it.x == x_prev && it.f == f_prev) {
        // An accepted step that moved nothing cannot be repeated usefully.
        status = NLO_STATUS_STOPPED;
        if (notes) nlo_note(e, NLO_MSG_NO_PROGRESS);
        break;
      }
      st.iterations_done += 1;
      it.iteration = static_cast<int>(st.iterations_done);
      best.offer(it);
      c = tech->converged(criteria, it, &x_prev, f_prev);
      if (c >= 0) status = c;
    }
  }
  // A technique without gradients along the way evaluates it once at its best point.
  if (tech && tech->needs_final_gradient()) {
    double f;
    Vec g;
    if (ev.value_gradient(best.x, f, g)) {
      best.f = f;
      best.g = g;
    } else {
      best.g = Vec::Constant(n, NAN);
    }
  }
  ev.publish(best.x, best.f, best.g);
  for (int i = 0; i < n; ++i) e.best_point[i] = best.x[i];
  st.final_value = best.g.size() ? best.g.cwiseAbs().maxCoeff() : NAN;
  return status;
}
