// bridge_run's driver: evaluates the start, runs the technique iteration by
// iteration under the limits and criteria, and leaves the best accepted
// point in the start vector, NloPoint and the iteration state.
#include "nlo_run.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>

#include "abi/nlo_option_words.h"
#include "nlo_confirm.h"
#include "nlo_constraints.h"
#include "nlo_final_step.h"
#include "nlo_messages.h"
#include "nlo_run_tables.h"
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

// Tolerances of the active-set method: options given, else defaults.
double option_or(double v, double fallback) { return nlo_given(v) && v >= 0 ? v : fallback; }

// Records what the run ended with: totals, multipliers, the active index
// state the requests read and the null-space basis.
void record_active_set(NloEngine& e, const NloConstraintSet& cs, const std::vector<int>& work, const Mat& z,
                       const Vec& g) {
  const int n = cs.param_count();
  NloConstraintState& st = e.constraints;
  const size_t slots = static_cast<size_t>(std::max({n, cs.row_count(), 1}));
  if (e.multipliers.size() < slots) {
    e.multipliers.resize(slots, 0.0);
    e.active_index.resize(slots, -1);
    st.multipliers = e.multipliers.data();
    e.iteration.active_index = e.active_index.data();
  }
  e.bound_status.assign(static_cast<size_t>(n), -1);
  e.row_position.assign(static_cast<size_t>(cs.row_count()), -1);
  e.had_bounds = false;
  for (int i = 0; i < cs.size(); ++i) e.had_bounds = e.had_bounds || cs.at(i).bound();
  e.row_count = cs.row_count();
  const Vec lambda = cs.multipliers(work, g);
  std::fill(e.multipliers.begin(), e.multipliers.end(), 0.0);
  size_t k = 0;
  int bounds = 0, rows = 0;
  e.multiplier_kind.clear();
  e.active_normals.clear();
  // Bounds in parameter order come first, then rows in row order.
  for (int pass = 0; pass < 2; ++pass)
    for (size_t j = 0; j < work.size(); ++j) {
      const NloConstraint& c = cs.at(work[j]);
      if (c.bound() != (pass == 0)) continue;
      if (k < e.multipliers.size()) e.multipliers[k++] = lambda[static_cast<Eigen::Index>(j)];
      e.multiplier_kind.push_back(c.kind == NloConKind::Lower   ? NLO_ACTIVE_LOWER
                                  : c.kind == NloConKind::Upper ? NLO_ACTIVE_UPPER
                                  : c.kind == NloConKind::Fixed ? (c.rank_deficient ? NLO_ACTIVE_DEPENDENT : NLO_ACTIVE_FIXED)
                                  : c.kind == NloConKind::Equality ? NLO_ACTIVE_EQ
                                                                   : NLO_ACTIVE_GE);
      e.active_normals.insert(e.active_normals.end(), c.a.data(), c.a.data() + n);
      if (c.bound()) {
        e.bound_status[static_cast<size_t>(c.index)] =
            c.kind == NloConKind::Fixed ? 2 : c.kind == NloConKind::Lower ? 0 : 1;
        ++bounds;
      } else {
        e.row_position[static_cast<size_t>(c.index)] = rows++;
      }
    }
  st.active_lincon_total = rows;
  st.active_bound_total = bounds;
  e.null_basis.assign(z.data(), z.data() + z.size());
  e.cov_point.clear();
  e.null_columns = static_cast<int32_t>(z.cols());
}

// The inequality or bound of the set whose multiplier is most negative
// below -LCDEACT, or -1.
int leaving(const NloConstraintSet& cs, const std::vector<int>& work, const Vec& g, double& multiplier) {
  const Vec lambda = cs.multipliers(work, g);
  int out = -1;
  double worst = -cs.deact();
  for (size_t j = 0; j < work.size(); ++j)
    if (cs.at(work[j]).inequality() && lambda[static_cast<Eigen::Index>(j)] < worst) {
      worst = lambda[static_cast<Eigen::Index>(j)];
      out = static_cast<int>(j);
      multiplier = worst;
    }
  return out;
}

// Steps that no longer move the point: this many successive iterations
// whose largest relative change of a parameter is within kResolution end
// the run without progress.
constexpr int kStalledIterations = 3;
constexpr double kResolution = 4 * DBL_EPSILON;

double relative_change(const Vec& x, const Vec& x_prev) {
  double rel = 0;
  for (int i = 0; i < x.size(); ++i) {
    const double scale = std::max(std::fabs(x[i]), std::fabs(x_prev[i]));
    const double dx = std::fabs(x[i] - x_prev[i]);
    rel = std::max(rel, scale > 0 ? dx / scale : 0.0);
  }
  return rel;
}

// The Hessian a confirmation forms, kept with its point for the requests.
struct KeptHessian {
  Vec x;
  Mat h;
  bool at(const Vec& p) const { return x.size() == p.size() && x == p; }
};

void keep_final_hessian(NloEngine& e, const KeptHessian& k, double f, const Vec& g) {
  const int n = static_cast<int>(k.x.size());
  e.final_point.assign(k.x.data(), k.x.data() + n);
  e.final_objective = f;
  e.final_gradient.assign(g.data(), g.data() + n);
  e.final_hessian.clear();
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) e.final_hessian.push_back(k.h(i, j));
}

}  // namespace

int32_t nlo_run(NloEngine& e) {
  NloOptions& o = *e.bridge->options;
  NloIterationState& st = e.iteration;
  st.iterations_done = 0;
  e.final_point.clear();
  e.final_gradient.clear();
  e.final_hessian.clear();
  const NloSettings s = nlo_settings_from(o, e.technique);
  // A limit written as no value falls back to the technique's own.
  const double limit = nlo_given(e.limits.iteration_limit) ? e.limits.iteration_limit : s.max_iterations;
  const bool notes = (e.holder.output ? e.holder.output->request_flags : 0) & 1 ? false : true;
  const auto t0 = std::chrono::steady_clock::now();
  NloEvaluator ev(e, s);
  const int n = ev.full_n();

  Vec x = Eigen::Map<const Vec>(o.start, n);
  const Vec x0 = x;
  NloRunTables tables(e, s);
  NloConstraintSet cs;
  const double eps = option_or(nlo_lcepsilon(o), 1e-8);
  if (!cs.load(e, x0, eps, option_or(o.lc_singular, 1e-8), option_or(o.lc_deact, s.absgconv.tol))) {
    st.final_value = NAN;
    tables.failed(NLO_STATUS_CONSTRAINTS);
    return NLO_STATUS_CONSTRAINTS;
  }
  record_active_set(e, cs, {}, Mat::Identity(n, n), Vec::Zero(n));
  if (!cs.feasible(x) || cs.violation(x) > eps) {
    Vec nearest;
    if (!cs.project(x0, nearest)) {
      st.final_value = NAN;
      tables.failed(NLO_STATUS_CONSTRAINTS);
      return NLO_STATUS_CONSTRAINTS;
    }
    x = nearest;
  }
  std::vector<int> work = cs.active_at(x);
  std::vector<int> dependent;
  Mat z;
  cs.basis(work, dependent, z);
  cs.snap(work, x);

  double f;
  Vec gx;
  if (!ev.full_value_gradient(x, f, gx)) {
    // Leave the start as it came; the objective is not available.
    ev.publish_full(x0, DBL_MAX, Vec());
    e.point.objective = DBL_MAX;
    st.final_value = NAN;
    tables.failed(NLO_STATUS_START_FAILED);
    return NLO_STATUS_START_FAILED;
  }
  tables.start(cs, x, f, gx);
  // A start on a bound or inequality whose multiplier has the wrong sign
  // leaves it at once: the objective falls into the feasible side.
  for (double multiplier = 0;;) {
    const int out = leaving(cs, work, gx, multiplier);
    if (out < 0) break;
    tables.change(0, cs.at(work[static_cast<size_t>(out)]).index + 1, false, multiplier);
    work.erase(work.begin() + out);
    cs.basis(work, dependent, z);
  }
  Vec best_x = x, best_g = gx;
  double best_f = f;
  int32_t status = -100;
  std::unique_ptr<NloTechnique> tech;
  KeptHessian kept;
  // A direction of negative curvature to take first in the next set
  // (full space), after the bounds it leaves were released.
  Vec pending_full;
  double pending_curvature = 0;
  int pending_stop = -1;
  int stalled = 0;
  // What the next working set's technique starts from (full space, at the
  // point it starts at): the Hessian a confirmation formed there, or the
  // approximation the technique carried to a constraint that blocked it.
  Mat seed;
  if (s.technique == TECH_NONE) status = NLO_STATUS_NONE;
  // One pass per working set: the technique runs in the null space of the
  // set until it converges there, a constraint blocks a step (it joins) or
  // a multiplier has the wrong sign (that constraint leaves).
  const int max_sets = 50 + 10 * (cs.size() + n);
  for (int pass = 0; status == -100; ++pass) {
    ev.set_subspace(x, z, cs.empty() ? nullptr : &cs);
    NloIterate it;
    it.x = Vec::Zero(z.cols());
    it.f = f;
    it.g = z.transpose() * gx;
    it.iteration = static_cast<int>(st.iterations_done);
    NloCriteria criteria(s);
    int c = -1;
    if (z.cols() == 0) {
      c = NLO_STATUS_ABSGCONV;
    } else {
      tech = nlo_make_technique(ev, s);
      NloFactor seeded;
      const bool from_seed = tech && seed.rows() == n && !s.inhessian &&
                             nlo_modified_cholesky(Mat(z.transpose() * seed * z), seeded);
      const bool started = tech && (from_seed ? tech->start_from(it, seeded.shifted(Mat(z.transpose() * seed * z)))
                                              : tech->start(it));
      seed.resize(0, 0);
      if (!started) {
        ev.publish_full(x, f, gx);
        st.final_value = it.g.size() ? it.g.cwiseAbs().maxCoeff() : 0;
        tables.failed(NLO_STATUS_START_FAILED);
        return NLO_STATUS_START_FAILED;
      }
      c = tech->converged(criteria, it, nullptr, NAN);
    }
    Vec pending;  // a direction of negative curvature in this set
    // The criterion that wanted to stop while the step a confirmation asked
    // for is taken.
    int stopping = -1;
    if (pending_full.size() == n && z.cols() > 0) {
      pending = z.transpose() * pending_full;
      stopping = pending_stop;
      c = -1;
    }
    pending_full.resize(0);
    bool joined = false, released = false;
    // Whether the stop at the current point has had its final Newton step,
    // and the point that step left while no check has confirmed it.
    bool final_step_tried = false;
    NloIterate step_from;
    bool step_unchecked = false;
    // The full gradient at step_from, saved before stepping: the evaluator
    // keeps only the last few, and the Hessian evaluations may push it out.
    Vec step_from_g;
    // Set when the run went back to step_from: the check there takes it.
    Vec back_g;
    auto take_final_step = [&](const Mat& hz) {
      final_step_tried = true;
      const NloIterate before = it;
      const Vec before_g = ev.full_gradient(it.x, it.g);
      // The step is an iteration if the check refuses it, so the limit holds it back.
      if (st.iterations_done >= limit || static_cast<double>(ev.function_calls()) >= s.max_function_calls ||
          !nlo_final_step(ev, cs, s, hz, nlo_vsingular(o), it))
        return false;
      step_from = before;
      step_from_g = before_g;
      step_unchecked = true;
      best_x = ev.full(it.x);
      best_f = it.f;
      best_g = ev.full_gradient(it.x, it.g);
      return true;
    };
    while (status == -100) {
      if (c >= 0) {
        // A criterion holds: the run stops here only when the Hessian at the
        // point confirms it.
        if (c == NLO_STATUS_ABSCONV || z.cols() == 0) break;
        // The Newton family and the trust region take the stop's Newton step
        // on the Hessian they stepped with, before the check, which then
        // forms its Hessian once, at the point the run reports.
        if (!final_step_tried && tech->moves_every_iteration())
          if (const Mat* own = tech->hessian_at(it.x)) take_final_step(*own);
        const Vec xf = ev.full(it.x);
        Vec gf = back_g.size() == n ? back_g : ev.full_gradient(it.x, it.g);
        back_g.resize(0);
        double ff = it.f;
        if (!tech->moves_every_iteration()) {
          if (!ev.full_value_gradient(xf, ff, gf)) break;
          it.g = z.transpose() * gf;
        }
        const bool identity = z.cols() == n && z.isIdentity();
        if (!kept.at(xf)) {
          const Mat* own = identity && ev.step_hessian_is_final() ? tech->hessian_at(it.x) : nullptr;
          Mat h;
          if (own != nullptr) {
            h = *own;
          } else if (!ev.full_hessian(xf, gf, h)) {
            if (!step_unchecked) break;
            // No Hessian where the final step went: the run goes back to the
            // point it left. The technique never moved, so the check there runs
            // as without the step, on the Hessian kept there or the technique's.
            it = step_from;
            best_x = ev.full(it.x);
            best_f = it.f;
            best_g = step_from_g;
            back_g = step_from_g;
            ev.publish_full(best_x, best_f, best_g);
            step_unchecked = false;
            continue;
          }
          ev.publish_full(xf, ff, gf);
          kept = KeptHessian{xf, h};
        }
        NloConfirmation k = nlo_confirm(s, cs, work, z, kept.h, gf, ff);
        if (k.verdict == NloVerdict::Confirmed) {
          // Other techniques take it on the check's Hessian; the point it
          // reaches is checked in turn, on its own Hessian, which the
          // covariance then uses.
          if (!final_step_tried && tech->moves_every_iteration() && take_final_step(Mat(z.transpose() * kept.h * z)))
            continue;
          break;
        }
        if (step_unchecked) {
          // The check refuses the point the final step reached: the run goes
          // on from there, and that step was an iteration.
          st.iterations_done += 1;
          tables.iteration(static_cast<int>(st.iterations_done), pass, static_cast<double>(ev.function_calls()),
                           static_cast<int>(work.size()), it.f, step_from.f - it.f, it.g.cwiseAbs().maxCoeff(),
                           (it.x - step_from.x).norm(), step_from.g.dot(it.x - step_from.x), ev.full(it.x));
          it.iteration = static_cast<int>(st.iterations_done);
          step_unchecked = false;
        }
        if (k.verdict == NloVerdict::Release) {
          for (int r : k.released) {
            tables.change(static_cast<int>(st.iterations_done), cs.at(r).index + 1, false, 0);
            work.erase(std::find(work.begin(), work.end(), r));
          }
          x = xf;
          f = ff;
          gx = gf;
          pending_full = k.direction;
          pending_curvature = k.curvature;
          pending_stop = c;
          released = true;
          break;
        }
        if (k.verdict == NloVerdict::Curvature) {
          pending = z.transpose() * k.direction;
          pending_curvature = k.curvature;
        } else if (!tech->reseed(it, &k.hz)) {
          status = NLO_STATUS_BREAKDOWN;
          if (notes) nlo_note(e, NLO_MSG_BREAKDOWN, {technique_name(s.technique)});
          break;
        }
        stopping = c;
        c = -1;
      }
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
      const Vec p_prev = it.x;
      const Vec g_prev = it.g;
      const double f_prev = it.f;
      ev.set_anchor(it.x);
      const int64_t failed_before = ev.failed_evaluations();
      NloStep step;
      if (pending.size() > 0) {
        NloLineRequest rq;
        rq.alpha_max = 1e20;
        const NloLineResult r = nlo_curvature_search(ev, it.x, it.f, it.g, pending, pending_curvature, rq);
        pending.resize(0);
        step = NloStep::NoProgress;
        if (r.ok) {
          it.x = r.x;
          it.f = r.f;
          it.g = r.g;
          step = tech->reseed(it, nullptr) ? NloStep::Accepted : NloStep::Breakdown;
        } else if (!ev.blocked().have || ev.blocked().f > f_prev) {
          // Nothing falls along it: the curvature is the Hessian's rounding,
          // and the stop stands.
          c = stopping;
          break;
        }
      } else {
        step = tech->iterate(it);
      }
      const NloBlockedPoint blocked = ev.blocked();
      if (blocked.have && (step != NloStep::Accepted || blocked.f <= it.f) && blocked.f <= f_prev) {
        // The step met a constraint: continue from the cut point with it active.
        st.iterations_done += 1;
        x = blocked.x;
        f = blocked.f;
        gx = blocked.g;
        work.push_back(blocked.blocking);
        std::sort(work.begin(), work.end());
        joined = true;
        const Vec dx = blocked.x - ev.full(p_prev);
        tables.iteration(static_cast<int>(st.iterations_done), pass, static_cast<double>(ev.function_calls()),
                         static_cast<int>(work.size()), f, f_prev - f, z.cols() ? (z.transpose() * gx).cwiseAbs().maxCoeff() : 0.0,
                         dx.norm(), ev.full_gradient(p_prev, g_prev).dot(dx), x);
        tables.change(static_cast<int>(st.iterations_done), cs.at(blocked.blocking).index + 1, true, 0);
        Mat b;
        if (tech->approximation(b)) seed = z * b * z.transpose();
        break;
      }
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
      if (tech->moves_every_iteration()) {
        // Accepted steps that no longer move the point cannot be repeated
        // usefully: a step within the resolution of the parameters, or one
        // whose search met points that could not be evaluated and whose gain
        // is lost in rounding.
        const bool still = it.x == p_prev && it.f == f_prev;
        const bool walled = ev.failed_evaluations() > failed_before &&
                            f_prev - it.f <= kNloRoundingGain * std::max(std::fabs(f_prev), 1.0);
        stalled = walled || relative_change(ev.full(it.x), ev.full(p_prev)) <= kResolution ? stalled + 1 : 0;
        if (still || stalled >= kStalledIterations) {
          status = NLO_STATUS_STOPPED;
          if (notes) nlo_note(e, NLO_MSG_NO_PROGRESS);
          break;
        }
      }
      st.iterations_done += 1;
      it.iteration = static_cast<int>(st.iterations_done);
      tables.iteration(it.iteration, pass, static_cast<double>(ev.function_calls()), static_cast<int>(work.size()), it.f,
                       f_prev - it.f, it.g.size() ? it.g.cwiseAbs().maxCoeff() : 0.0, (it.x - p_prev).norm(),
                       g_prev.size() == it.x.size() ? g_prev.dot(it.x - p_prev) : NAN, ev.full(it.x));
      if (it.f < best_f || it.f <= best_f + kNloRoundingGain * std::max(std::fabs(best_f), 1.0)) {
        best_x = ev.full(it.x);
        best_f = it.f;
        best_g = it.g.size() == z.cols() && tech->moves_every_iteration() ? ev.full_gradient(it.x, it.g) : Vec();
      }
      stopping = -1;
      final_step_tried = false;
      c = tech->converged(criteria, it, &p_prev, f_prev);
    }
    if (status != -100) break;
    if (!joined && !released) {
      // Converged in this set: the point of the pass, then the multipliers.
      if (z.cols() > 0) x = ev.full(it.x);
      if (best_g.size() == n && best_x == x) {
        f = best_f;
        gx = best_g;
      } else if (!ev.full_value_gradient(x, f, gx)) {
        status = NLO_STATUS_STOPPED;
        break;
      }
      best_x = x;
      best_f = f;
      best_g = gx;
      double multiplier = 0;
      const int out = leaving(cs, work, gx, multiplier);
      if (out < 0 || pass >= max_sets) {
        status = c;
        break;
      }
      tables.change(static_cast<int>(st.iterations_done), cs.at(work[static_cast<size_t>(out)]).index + 1, false,
                    multiplier);
      work.erase(work.begin() + out);
      if (kept.at(x)) seed = kept.h;
    }
    cs.basis(work, dependent, z);
    cs.snap(work, x);
    best_x = x;
    best_f = f;
    best_g = gx;
  }
  // A technique without gradients along the way evaluates it once at its best point.
  if (best_g.size() != n) {
    if (!ev.full_value_gradient(best_x, best_f, best_g)) best_g = Vec::Constant(n, NAN);
  }
  ev.publish_full(best_x, best_f, best_g);
  for (int i = 0; i < n; ++i) e.best_point[i] = best_x[i];
  if (status >= 0 && kept.at(best_x)) keep_final_hessian(e, kept, best_f, best_g);
  std::vector<int> kept_work = work, dropped;
  Mat zf;
  cs.basis(kept_work, dropped, zf);
  record_active_set(e, cs, kept_work, zf, best_g);
  const Vec pg = zf.transpose() * best_g;
  st.final_value = pg.size() ? pg.cwiseAbs().maxCoeff() : 0;
  tables.finish(cs, kept_work, status, best_x, best_f, best_g, pg, st.iterations_done,
                static_cast<double>(ev.function_calls()));
  return status;
}
