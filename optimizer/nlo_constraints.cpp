// Constraint state, working-set algebra and the feasible start.
#include "nlo_constraints.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// A bound of kNloSqrtDblMax or more stands for no bound.
bool real_bound(double v) { return std::isfinite(v) && std::fabs(v) < kNloSqrtDblMax; }

Vec unit(int n, int i, double sign) {
  Vec a = Vec::Zero(n);
  a[i] = sign;
  return a;
}

}  // namespace

bool NloConstraintSet::load(NloEngine& e, const Vec& start, double eps, double singular, double deact) {
  const NloOptions& o = *e.bridge->options;
  const NloConstraintState& cs = e.constraints;
  n_ = static_cast<int>(start.size());
  eps_ = eps;
  singular_ = singular;
  deact_ = deact;
  cons_.clear();
  rows_ = 0;
  const bool bounds = cs.bounds_present && cs.lower && cs.upper;
  for (int i = 0; i < n_; ++i) {
    const bool dependent = cs.param_status_chars && cs.param_status_chars[i] == '0';
    const double lo = bounds ? cs.lower[i] : -INFINITY, up = bounds ? cs.upper[i] : INFINITY;
    if (dependent || (real_bound(lo) && lo == up)) {
      NloConstraint c{NloConKind::Fixed, i, unit(n_, i, 1), start[i]};
      c.rank_deficient = dependent;
      cons_.push_back(c);
      continue;
    }
    if (real_bound(lo)) cons_.push_back({NloConKind::Lower, i, unit(n_, i, 1), lo});
    if (real_bound(up)) cons_.push_back({NloConKind::Upper, i, unit(n_, i, -1), -up});
  }
  const int count = o.has_constraints || o.constraint_count > 0 ? o.constraint_count : 0;
  if (count > 0 && e.callbacks.constraints == nullptr) return false;
  std::vector<double> row(static_cast<size_t>(n_));
  for (int r = 0; r < count; ++r) {
    double k = 0;
    std::fill(row.begin(), row.end(), 0.0);
    if (e.callbacks.constraints(e.bridge, r, row.data(), &k) != 0) return false;
    Vec a = Eigen::Map<const Vec>(row.data(), n_);
    if (!a.allFinite() || !std::isfinite(k)) return false;
    cons_.push_back({r < o.equality_count ? NloConKind::Equality : NloConKind::Inequality, r, a, k});
    ++rows_;
  }
  return true;
}

bool NloConstraintSet::feasible(const Vec& x) const {
  for (int i = 0; i < size(); ++i) {
    const NloConstraint& c = at(i);
    const double r = residual(i, x);
    if (c.bound()) {
      if (c.kind == NloConKind::Lower ? x[c.index] < c.k : c.kind == NloConKind::Upper ? x[c.index] > -c.k
                                                                                      : x[c.index] != c.k)
        return false;
    } else if (c.inequality() ? r < -eps_ : std::fabs(r) > eps_) {
      return false;
    }
  }
  return true;
}

double NloConstraintSet::violation(const Vec& x) const {
  double v = 0;
  for (int i = 0; i < size(); ++i) {
    const double r = residual(i, x);
    v = std::max(v, at(i).inequality() ? -r : std::fabs(r));
  }
  return v;
}

std::vector<int> NloConstraintSet::active_at(const Vec& x) const {
  std::vector<int> w;
  for (int i = 0; i < size(); ++i)
    if (!at(i).inequality() || residual(i, x) <= (at(i).bound() ? 0.0 : eps_)) w.push_back(i);
  return w;
}

void NloConstraintSet::basis(std::vector<int>& work, std::vector<int>& dependent, Mat& z) const {
  // Parameters held by a bound of the set are eliminated first.
  std::vector<char> held(static_cast<size_t>(n_), 0);
  std::vector<int> kept;
  dependent.clear();
  for (int i : work)
    if (at(i).bound()) {
      if (held[static_cast<size_t>(at(i).index)]) {
        dependent.push_back(i);
      } else {
        held[static_cast<size_t>(at(i).index)] = 1;
        kept.push_back(i);
      }
    }
  std::vector<int> free;
  for (int j = 0; j < n_; ++j)
    if (!held[static_cast<size_t>(j)]) free.push_back(j);
  const int nf = static_cast<int>(free.size());
  // Rows in order, restricted to the free parameters; a row whose part
  // orthogonal to the rows before it is within LCSINGULAR of nothing is
  // dependent.
  Mat q(nf, 0);
  for (int i : work) {
    if (at(i).bound()) continue;
    Vec a(nf);
    for (int j = 0; j < nf; ++j) a[j] = at(i).a[free[static_cast<size_t>(j)]];
    const double scale = at(i).a.norm();
    Vec r = a;
    for (int pass = 0; pass < 2; ++pass) r -= q * (q.transpose() * r);
    if (!(scale > 0) || r.norm() <= singular_ * scale) {
      dependent.push_back(i);
      continue;
    }
    q.conservativeResize(nf, q.cols() + 1);
    q.col(q.cols() - 1) = r / r.norm();
    kept.push_back(i);
  }
  std::sort(kept.begin(), kept.end());
  work = kept;
  // Z: the free parameters' space less the span of q.
  Mat zf;
  if (q.cols() == 0) {
    zf = Mat::Identity(nf, nf);
  } else {
    Eigen::HouseholderQR<Mat> qr(q);
    Mat full = qr.householderQ() * Mat::Identity(nf, nf);
    zf = full.rightCols(nf - q.cols());
  }
  z = Mat::Zero(n_, zf.cols());
  for (int j = 0; j < nf; ++j) z.row(free[static_cast<size_t>(j)]) = zf.row(j);
}

Vec NloConstraintSet::multipliers(const std::vector<int>& work, const Vec& g) const {
  const int m = static_cast<int>(work.size());
  if (m == 0) return Vec();
  Mat a(n_, m);
  for (int j = 0; j < m; ++j) a.col(j) = at(work[static_cast<size_t>(j)]).a;
  return a.colPivHouseholderQr().solve(g);
}

void NloConstraintSet::snap(const std::vector<int>& work, Vec& x) const {
  for (int i : work)
    if (at(i).bound()) x[at(i).index] = at(i).kind == NloConKind::Upper ? -at(i).k : at(i).k;
}

double NloConstraintSet::ratio(const Vec& x, const Vec& d, int& blocking) const {
  double t = 1;
  blocking = -1;
  for (int i = 0; i < size(); ++i) {
    if (!at(i).inequality()) continue;
    const double ad = at(i).a.dot(d);
    // A step along a constraint (one of the working set) does not cross it.
    // "Along" is judged against the row's own terms a_i d_i, whatever the
    // units of the other parameters make of the norm of d.
    if (!(ad < -1e-14 * at(i).a.cwiseProduct(d).cwiseAbs().sum())) continue;
    const double ti = std::max(0.0, -residual(i, x) / ad);
    if (ti < t) {
      t = ti;
      blocking = i;
    }
  }
  return t;
}

bool NloConstraintSet::project(const Vec& x0, Vec& x) const {
  // Hildreth's method on the dual of min |x - x0|^2/2: x = x0 + A' mu with
  // mu >= 0 for inequalities, one constraint at a time. It converges to the
  // nearest point when there is one; the constraints it leaves with a
  // positive multiplier are then met exactly by one projection.
  const int m = size();
  Vec mu = Vec::Zero(m);
  x = x0;
  for (int sweep = 0; sweep < 20000; ++sweep) {
    double change = 0;
    for (int i = 0; i < m; ++i) {
      const Vec& a = at(i).a;
      const double nn = a.squaredNorm();
      if (!(nn > 0)) continue;
      double next = mu[i] - residual(i, x) / nn;
      if (at(i).inequality()) next = std::max(0.0, next);
      const double delta = next - mu[i];
      mu[i] = next;
      x += delta * a;
      change = std::max(change, std::fabs(delta) * std::sqrt(nn));
    }
    if (!(change > 1e-15 * (1 + x.cwiseAbs().maxCoeff()))) break;
  }
  std::vector<int> work;
  for (int i = 0; i < m; ++i)
    if (!at(i).inequality() || mu[i] > 0) work.push_back(i);
  if (!work.empty()) {
    const int k = static_cast<int>(work.size());
    Mat a(k, n_);
    Vec b(k);
    for (int j = 0; j < k; ++j) {
      a.row(j) = at(work[static_cast<size_t>(j)]).a.transpose();
      b[j] = at(work[static_cast<size_t>(j)]).k;
    }
    const Vec exact = x0 + a.transpose() * (a * a.transpose()).completeOrthogonalDecomposition().solve(b - a * x0);
    if (exact.allFinite() && violation(exact) <= violation(x)) x = exact;
  }
  // Points on a bound sit on it exactly; the rest of the tolerance is LCEPSILON.
  for (int i = 0; i < m; ++i)
    if (at(i).bound() && residual(i, x) < 1e-12 * (1 + std::fabs(at(i).k)))
      x[at(i).index] = at(i).kind == NloConKind::Upper ? -at(i).k : at(i).k;
  return violation(x) <= eps_ && feasible(x);
}
