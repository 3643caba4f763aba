// Armijo and strong-Wolfe line searches.
#include "nlo_line_search.h"

#include <algorithm>
#include <cmath>

namespace {

struct Trial {
  double a = 0;
  double f = 0;
  double dg = 0;
  bool ok = false;
  Vec g;
};

// Minimiser of the cubic through (a, fa, da) and (b, fb, db), kept inside
// the safeguarded part of [a, b]; the midpoint when the cubic has none.
double cubic_min(double a, double fa, double da, double b, double fb, double db) {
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
  double noise() const { return 1e-13 * std::max(std::fabs(f0_), 1.0); }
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
    if (t.ok && with_gradient) t.dg = t.g.dot(d_);
    if (t.ok && with_gradient && sufficient(a, t.f) && (!best_.ok || t.f < best_.f)) best_ = t;
    return t;
  }

  NloLineResult finish(const Trial& t) {
    NloLineResult r;
    r.ok = true;
    r.alpha = t.a;
    r.x = x_ + t.a * d_;
    r.f = t.f;
    r.g = t.g;
    return r;
  }

  NloLineResult fallback() { return best_.ok ? finish(best_) : NloLineResult{}; }

  NloLineResult armijo() {
    double a = std::min(rq_.alpha0, rq_.alpha_max);
    while (trials_ < rq_.max_trials && a > 1e-20) {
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
    return {};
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
        // Nothing to learn from the point but that it is too far.
        a = prev.a + 0.25 * (a - prev.a);
        if (a - prev.a < 1e-20) break;
        continue;
      }
      if (level_and_flat(t)) return finish(t);
      if (!decrease_ok(t) || (!first && t.f > prev.f + noise())) return zoom(prev, t);
      if (std::fabs(t.dg) <= -rq_.c2 * dg0_) return finish(t);
      if (t.dg >= 0) return zoom(t, prev);
      if (a >= rq_.alpha_max) return finish(t);
      prev = t;
      first = false;
      a = std::min(4 * a, rq_.alpha_max);
    }
    return fallback();
  }

  NloLineResult zoom(Trial lo, Trial hi) {
    while (trials_ < rq_.max_trials) {
      if (std::fabs(hi.a - lo.a) < 1e-16 * std::max(1.0, lo.a)) break;
      double a = hi.ok ? cubic_min(lo.a, lo.f, lo.dg, hi.a, hi.f, hi.dg) : 0.5 * (lo.a + hi.a);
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
  Trial best_;
};

}  // namespace

NloLineResult nlo_line_search(NloEvaluator& ev, const Vec& x, double f, const Vec& g, const Vec& d,
                              const NloLineRequest& rq) {
  return Search(ev, x, f, g, d, rq).run();
}
