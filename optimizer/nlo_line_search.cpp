// Armijo and strong-Wolfe line searches.
#include "nlo_line_search.h"

#include <algorithm>
#include <cmath>

namespace {

// The farthest a bracketing step extrapolates, as a multiple of the last.
constexpr double kMaxExtrapolation = 1000;

struct Trial {
  double a = 0;
  double f = 0;
  double dg = 0;
  bool ok = false;
  Vec g;
};

// Minimiser of the cubic through (a, fa, da) and (b, fb, db), kept inside
// the safeguarded part of [a, b]; the midpoint when the cubic has none, or,
// with `hold`, when it lies beyond the safeguard, which then holds it.
double cubic_min(double a, double fa, double da, double b, double fb, double db, bool hold) {
  const double lo = std::min(a, b), hi = std::max(a, b), w = hi - lo;
  double d1 = da + db - 3 * (fa - fb) / (a - b);
  double disc = d1 * d1 - da * db;
  double t;
  if (disc >= 0 && std::isfinite(disc)) {
    double d2 = std::copysign(std::sqrt(disc), b - a);
    t = b - (b - a) * (db + d2 - d1) / (db - da + 2 * d2);
  } else {
    t = 0.5 * (a + b);
  }
  if (hold && std::isfinite(t)) return std::clamp(t, lo + 0.1 * w, hi - 0.1 * w);
  if (!std::isfinite(t) || t < lo + 0.1 * w || t > hi - 0.1 * w) t = 0.5 * (a + b);
  return t;
}

class Search {
 public:
  Search(NloEvaluator& ev, const Vec& x, double f0, const Vec& g0, const Vec& d, const NloLineRequest& rq)
      : ev_(ev), x_(x), f0_(f0), d_(d), rq_(rq), dg0_(g0.dot(d)) {}

  NloLineResult run() {
    if (!(dg0_ < 0)) return {};
    return rq_.kind == NloLineSearchKind::Armijo ? armijo() : wolfe();
  }

 private:
  bool sufficient(double a, double f) const { return f <= f0_ + rq_.c1 * a * dg0_; }
  // Near a minimum the decrease drowns in rounding; a point whose objective
  // is level within it and whose slope meets the curvature condition still
  // ends the search.
  double noise() const { return kNloRoundingGain * std::max(std::fabs(f0_), 1.0); }
  bool level(const Trial& t) const { return t.f <= f0_ + noise(); }
  bool level_and_flat(const Trial& t) const { return level(t) && std::fabs(t.dg) <= -rq_.c2 * dg0_; }
  // Sufficient decrease, or an objective level with the start within
  // rounding, where only the slope can steer the search.
  bool decrease_ok(const Trial& t) const { return sufficient(t.a, t.f) || level(t); }

  Trial eval(double a, bool with_gradient) {
    Trial t;
    t.a = a;
    ++trials_;
    Vec xt = x_ + a * d_;
    t.ok = with_gradient ? ev_.value_gradient(xt, t.f, t.g) : ev_.value(xt, t.f);
    if (!t.ok) {
      // A point that cannot be evaluated is a wall: no step as long is
      // tried again.
      wall_ = std::min(wall_, a);
      ++failed_;
    }
    if (t.ok && with_gradient) t.dg = t.g.dot(d_);
    if (t.ok && with_gradient && sufficient(a, t.f) && (!best_.ok || t.f < best_.f)) best_ = t;
    return t;
  }

  // Whether steps a and b reach the same point: no shorter step can tell
  // them apart.
  bool same_point(double a, double b) const { return ev_.full(x_ + a * d_) == ev_.full(x_ + b * d_); }

  NloLineResult finish(const Trial& t) {
    NloLineResult r;
    r.failed = failed_;
    r.ok = true;
    r.alpha = t.a;
    r.x = x_ + t.a * d_;
    r.f = t.f;
    r.g = t.g;
    return r;
  }

  NloLineResult fallback() {
    if (best_.ok) return finish(best_);
    NloLineResult r;
    r.failed = failed_;
    return r;
  }

  NloLineResult armijo() {
    double a = std::min(rq_.alpha0, rq_.alpha_max);
    while (trials_ < rq_.max_trials && !same_point(a, 0)) {
      Trial t = eval(a, false);
      if (t.ok && sufficient(a, t.f)) {
        Trial full = eval(a, true);
        if (full.ok) return finish(full);
        a *= 0.25;
        continue;
      }
      if (!t.ok) {
        a *= 0.25;
        continue;
      }
      double q = -dg0_ * a * a / (2 * (t.f - f0_ - dg0_ * a));
      a = std::isfinite(q) ? std::clamp(q, 0.1 * a, 0.5 * a) : 0.5 * a;
    }
    return fallback();
  }

  // Bracketing phase, then zoom; see Nocedal and Wright, algorithms 3.5/3.6.
  NloLineResult wolfe() {
    Trial prev;
    prev.a = 0;
    prev.f = f0_;
    prev.dg = dg0_;
    prev.ok = true;
    double a = std::min(rq_.alpha0, rq_.alpha_max);
    bool first = true;
    while (trials_ < rq_.max_trials) {
      Trial t = eval(a, true);
      if (!t.ok) {
        // Nothing to learn from the point but that it is too far: the next
        // trial comes from the failed step's length.
        a = prev.a + 0.25 * (a - prev.a);
        if (same_point(a, prev.a)) break;
        continue;
      }
      if (level_and_flat(t)) return finish(t);
      if (!decrease_ok(t) || (!first && t.f > prev.f + noise())) return zoom(prev, t);
      if (std::fabs(t.dg) <= -rq_.c2 * dg0_) return finish(t);
      if (t.dg >= 0) return zoom(t, prev);
      if (a >= rq_.alpha_max) return finish(t);
      // Short of a wall no longer step can be tried: the decrease found
      // ends the search.
      if (std::isfinite(wall_)) return sufficient(t.a, t.f) ? finish(t) : fallback();
      // The next trial lies at least four times as far; where the slopes at
      // the last two points put their zero farther, it goes there at once
      // (up to a thousand times), since a direction far too short would
      // otherwise cost a trial per factor of four.
      double next = 4 * a;
      if (t.dg > prev.dg) {
        const double root = t.a - t.dg * (t.a - prev.a) / (t.dg - prev.dg);
        if (std::isfinite(root)) next = std::clamp(root, 4 * a, kMaxExtrapolation * a);
      }
      prev = t;
      first = false;
      a = std::min(next, rq_.alpha_max);
    }
    return fallback();
  }

  NloLineResult zoom(Trial lo, Trial hi) {
    while (trials_ < rq_.max_trials) {
      if (same_point(lo.a, hi.a)) break;
      // Beside a wall the objective rises steeply: the cubic's minimiser
      // near lo is held at the safeguard rather than bisected away.
      double a = hi.ok ? cubic_min(lo.a, lo.f, lo.dg, hi.a, hi.f, hi.dg, std::isfinite(wall_)) : 0.5 * (lo.a + hi.a);
      Trial t = eval(a, true);
      if (!t.ok) {
        hi = t;
        continue;
      }
      if (level_and_flat(t)) return finish(t);
      if (!decrease_ok(t) || t.f > lo.f + noise()) {
        hi = t;
      } else {
        if (std::fabs(t.dg) <= -rq_.c2 * dg0_) return finish(t);
        if (t.dg * (hi.a - lo.a) >= 0) hi = lo;
        lo = t;
      }
    }
    if (lo.a > 0 && lo.ok && sufficient(lo.a, lo.f) && lo.g.size() > 0) return finish(lo);
    return fallback();
  }

  NloEvaluator& ev_;
  const Vec& x_;
  double f0_;
  const Vec& d_;
  const NloLineRequest& rq_;
  double dg0_;
  int trials_ = 0;
  int failed_ = 0;
  double wall_ = INFINITY;  // the shortest step that could not be evaluated
  Trial best_;
};

}  // namespace

// Trials are values only; the gradient is formed once, at the point chosen.
NloLineResult nlo_curvature_search(NloEvaluator& ev, const Vec& x, double f0, const Vec& g, const Vec& d,
                                   double curvature, const NloLineRequest& rq) {
  const double gd = std::min(g.dot(d), 0.0);
  const Vec x_full = ev.full(x);
  auto model = [&](double a) { return a * gd + 0.5 * a * a * curvature; };
  double best_a = 0, best_f = f0;
  double a = std::min(rq.alpha0, rq.alpha_max);
  bool growing = false;
  for (int trials = 0; trials < rq.max_trials && a > 0; ++trials) {
    const Vec xt = x + a * d;
    if (ev.full(xt) == x_full) break;
    double ft = 0;
    const bool ok = ev.value(xt, ft);
    if (ok && ft < best_f && ft <= f0 + rq.c1 * model(a)) {
      best_a = a;
      best_f = ft;
      growing = true;
      if (a >= rq.alpha_max) break;
      a = std::min(2 * a, rq.alpha_max);
      continue;
    }
    // A longer step that did worse, or failed, ends the growth; before a
    // first success the step halves from the failed length.
    if (growing) break;
    a *= 0.5;
  }
  NloLineResult r;
  if (best_a <= 0) return r;
  r.x = x + best_a * d;
  if (!ev.value_gradient(r.x, r.f, r.g)) return NloLineResult{};
  r.ok = true;
  r.alpha = best_a;
  return r;
}


NloLineResult nlo_line_search(NloEvaluator& ev, const Vec& x, double f, const Vec& g, const Vec& d,
                              const NloLineRequest& rq) {
  return Search(ev, x, f, g, d, rq).run();
}
