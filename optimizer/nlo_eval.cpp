// Callback evaluation and the difference Hessian.
#include "nlo_eval.h"

#include "nlo_constraints.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

bool finite_value(double f) { return std::isfinite(f) && std::fabs(f) < DBL_MAX; }

}  // namespace

// The lower triangle is packed row by row, so entry (i, j) with j <= i sits at i(i+1)/2 + j; (2,
// 1) is packed[4]. The caller supplies n(n+1)/2 values.
Mat nlo_unpack(const double* packed, int n) {
  Mat h(n, n);
  int64_t k = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++k) h(i, j) = h(j, i) = packed[k];
  return h;
}

NloEvaluator::NloEvaluator(NloEngine& e, const NloSettings& s) : e_(e), s_(s), n_(e.point.n) {}

// Callbacks receive only the bridge, so the point travels through the start array, whose previous
// contents are overwritten.
void NloEvaluator::place(const Vec& x) {
  double* start = e_.bridge->options->start;
  for (int i = 0; i < n_; ++i) start[i] = x[i];
}

// From here on points and gradients are in the coordinates of z's columns. The blocked point and
// remembered gradients belong to the former subspace and are dropped. cons may be null, which
// turns the feasibility test in admit off.
void NloEvaluator::set_subspace(const Vec& base, const Mat& z, const NloConstraintSet* cons) {
  reduced_ = true;
  base_ = base;
  z_ = z;
  cons_ = cons;
  anchor_ = base;
  blocked_ = NloBlockedPoint{};
  recent_.clear();
}

// Decides whether a trial point may be evaluated. An infeasible one is refused, but first the
// point where the path from anchor_ meets its blocking constraint is evaluated, and the lowest
// such point is kept in blocked_.
bool NloEvaluator::admit(const Vec& x) {
  if (cons_ == nullptr || in_block_ || cons_->feasible(x)) return true;
  int blocking = -1;
  const Vec d = x - anchor_;
  const double t = cons_->ratio(anchor_, d, blocking);
  // No inequality limits the step, so there is no constraint to stop at and nothing to record.
  if (blocking < 0) return false;
  Vec xc = anchor_ + t * d;
  // anchor_ + t * d may miss a bound by rounding, and feasible tests bounds exactly; without the
  // snap the next test could reject the point.
  cons_->snap({blocking}, xc);
  if (!cons_->feasible(xc)) return false;
  double f;
  Vec g;
  in_block_ = true;
  const bool ok = full_value_gradient(xc, f, g);
  in_block_ = false;
  if (ok && (!blocked_.have || f < blocked_.f)) blocked_ = NloBlockedPoint{true, xc, f, g, blocking};
  return false;
}

void NloEvaluator::remember(const Vec& x, const Vec& g) {
  if (!reduced_) return;
  if (recent_.size() >= 8) recent_.erase(recent_.begin());
  recent_.emplace_back(x, g);
}

// g alone gives back only z_ * g, which lacks the part of the gradient outside the span of z_ that
// multipliers depend on. The eight latest evaluations are therefore searched, newest first, for
// exactly this x.
Vec NloEvaluator::full_gradient(const Vec& p, const Vec& g) const {
  if (!reduced_) return g;
  const Vec x = full(p);
  for (auto it = recent_.rbegin(); it != recent_.rend(); ++it)
    if (it->first == x) return it->second;
  return z_ * g;
}

bool NloEvaluator::value(const Vec& p, double& f) {
  const Vec x = full(p);
  // A refused point returns before the callback and does not count in failed_; f is left as it
  // was.
  if (!admit(x)) return false;
  place(x);
  NloCallback cb = e_.callbacks.objective;
  if (!cb) return false;
  int32_t rc = cb(e_.bridge);
  f = e_.point.objective;
  if (rc == 0 && finite_value(f)) return true;
  ++failed_;
  return false;
}

bool NloEvaluator::full_value_gradient(const Vec& x, double& f, Vec& g) {
  place(x);
  NloCallback cb = e_.callbacks.gradient;
  if (!cb) return false;
  int32_t rc = cb(e_.bridge);
  if (rc != 0) return false;
  f = e_.point.objective;
  if (!finite_value(f)) return false;
  g.resize(n_);
  for (int i = 0; i < n_; ++i) {
    g[i] = e_.point.gradient[i];
    if (!std::isfinite(g[i])) return false;
  }
  return true;
}

bool NloEvaluator::value_gradient(const Vec& p, double& f, Vec& g) {
  if (!reduced_) return full_value_gradient(p, f, g);
  const Vec x = full(p);
  if (!admit(x)) return false;
  Vec gf;
  if (!full_value_gradient(x, f, gf)) {
    ++failed_;
    return false;
  }
  // The full gradient is stored before the reduction to Z'g, which cannot be undone.
  remember(x, gf);
  g = z_.transpose() * gf;
  return true;
}

// Switches the subspace and constraint set off so that x, g and h are all in full space, then
// restores both whether or not the Hessian succeeded. Difference steps meanwhile respect the
// bounds but not the linear rows.
bool NloEvaluator::full_hessian(const Vec& x, const Vec& g, Mat& h) {
  const bool reduced = reduced_;
  reduced_ = false;
  const NloConstraintSet* cons = cons_;
  cons_ = nullptr;
  const bool ok = hessian(x, g, h);
  reduced_ = reduced;
  cons_ = cons;
  return ok;
}

bool NloEvaluator::analytic_hessian() const {
  return e_.callbacks.hessian != nullptr && s_.derivative_kind != NLO_FD_FORWARD && s_.derivative_kind != NLO_FD_CENTRAL;
}

bool NloEvaluator::hessian(const Vec& x, const Vec& g, Mat& h) {
  return any_hessian(x, g, s_.derivative_kind == NLO_FD_FORWARD, h);
}

// Forward differences need about one gradient per column instead of two. The flag has no effect
// when the Hessian callback is used.
bool NloEvaluator::step_hessian(const Vec& x, const Vec& g, Mat& h) { return any_hessian(x, g, true, h); }

bool NloEvaluator::any_hessian(const Vec& x, const Vec& g, bool forward, Mat& h) {
  bool ok;
  if (analytic_hessian()) {
    place(full(x));
    ok = e_.callbacks.hessian(e_.bridge) == 0;
    if (ok) {
      h = nlo_unpack(e_.matrix.packed, n_);
      if (reduced_) h = z_.transpose() * h * z_;
      ok = h.allFinite();
    }
  } else {
    ok = difference_hessian(x, g, forward, h);
  }
  // The Mat temporary is complete before h is overwritten, so the diagonal is not read from a
  // matrix being changed.
  if (ok && s_.diagonal_hessian) h = Mat(h.diagonal().asDiagonal());
  return ok;
}

// Column i from gradient differences along e_i: central by default, forward
// for kind 5; one-sided where a step would leave the bounds or where one side
// cannot be evaluated.
bool NloEvaluator::difference_hessian(const Vec& x, const Vec& g, bool forward, Mat& h) {
  const double eps = std::numeric_limits<double>::epsilon();
  // A forward quotient has an error proportional to the step, a central one to its square, so the
  // central step can be larger: about 6e-6 against 1.5e-8.
  const double rel = forward ? std::sqrt(eps) : std::cbrt(eps);
  const NloOptions& o = *e_.bridge->options;
  const bool bounded = o.has_bounds && o.lower && o.upper;
  const int m = n();
  h.resize(m, m);
  Vec xp = x, gp, gm;
  double fp = 0;
  // The step follows the size of the parameters a column moves, not that of
  // the offset p of a subspace.
  const Vec size = (reduced_ ? Vec(z_.cwiseAbs().transpose() * full(x).cwiseAbs()) : Vec(x.cwiseAbs()));
  for (int i = 0; i < m; ++i) {
    // The floor of 1 keeps the step nonzero at a zero parameter; with size 200 the central step is
    // about 1.2e-3.
    const double step = rel * std::max(size[i], 1.0);
    bool up_ok, down_ok;
    // Testing both sides first keeps admit from refusing a difference point and recording a
    // blocked point for it.
    if (cons_) {
      xp[i] = x[i] + step;
      up_ok = cons_->feasible(full(xp));
      xp[i] = x[i] - step;
      down_ok = cons_->feasible(full(xp));
      xp[i] = x[i];
    } else {
      up_ok = !bounded || x[i] + step <= o.upper[i];
      down_ok = !bounded || x[i] - step >= o.lower[i];
    }
    bool have_up = false, have_down = false;
    if (up_ok) {
      xp[i] = x[i] + step;
      ++e_.iteration.difference_calls;
      have_up = value_gradient(xp, fp, gp);
    }
    if (!forward || !have_up) {
      if (down_ok) {
        xp[i] = x[i] - step;
        ++e_.iteration.difference_calls;
        have_down = value_gradient(xp, fp, gm);
      }
    }
    xp[i] = x[i];
    // When only one side is available the column falls back on g, which must be the gradient at x
    // in the same coordinates.
    if (have_up && have_down && !forward) h.col(i) = (gp - gm) / (2 * step);
    else if (have_up) h.col(i) = (gp - g) / step;
    else if (have_down) h.col(i) = (g - gm) / step;
    else return false;
  }
  // Differencing leaves small asymmetries, so 2.0002 and 1.9998 both become 2. The eval call
  // finishes the sum before h, which it reads transposed, is overwritten.
  h = 0.5 * (h + h.transpose()).eval();
  return h.allFinite();
}

void NloEvaluator::publish(const Vec& p, double f, const Vec& g) {
  publish_full(full(p), f, g.size() == n() && g.size() > 0 ? full_gradient(p, g) : Vec());
}

// Trial and difference evaluations leave their own point and values in the shared records, so the
// accepted ones are written back. A gradient of any other length than n_ leaves the stored one
// untouched.
void NloEvaluator::publish_full(const Vec& x, double f, const Vec& g) {
  place(x);
  e_.point.objective = f;
  if (g.size() == n_)
    for (int i = 0; i < n_; ++i) e_.point.gradient[i] = g[i];
  e_.iteration.objective_value = f;
}

// Gradient calls spent on difference Hessians are taken out: 10 objective, 30 gradient and 12
// difference calls give 28.
int64_t NloEvaluator::function_calls() const {
  return static_cast<int64_t>(e_.iteration.objective_calls) + e_.iteration.gradient_calls -
         e_.iteration.difference_calls;
}
