// Log-spaced trapezoidal integration over [lower, ∞) (see num_integrate.h).
#include "num/num_integrate.h"

#include <cmath>

#include "num/num_expow.h"
#include "num/num_limits.h"

namespace {

constexpr double kThird = 0.33333333333333;
constexpr int32_t kSweepNodes = 10001;
constexpr int32_t kSweepCountLimit = 10000;
constexpr int32_t kNodeFloor = 32767;

// The weighted term u·f(a + u) into *term; false when the call must fail.
bool form_term(IntegratorRequest* r, double u, double* term) {
  if (!(u <= kNumRoundedSqrtDblMax)) return false;
  const double x = r->lower + u;
  if (x == r->lower) {
    // The node fell on the limit: its term counts as 0 unless the sum is
    // still growing there.
    r->boundary_hit = 1;
    r->boundary_node = x;
    r->boundary_term = r->last_term;
    if (r->strict_boundary == 1 && std::fabs(r->last_term) > std::fabs(r->reference) * r->eps) return false;
    *term = 0.0;
    return true;
  }
  double f = 0.0;
  if (r->integrand(x, r->user_data, &f) != 0) return false;
  if (r->failed != 0 || !std::isfinite(f)) return false;
  *term = u * f;
  return true;
}

// Adds a term to *sum; false (with the error flag set) when the sum overflows.
bool accumulate(IntegratorRequest* r, double* sum, double term) {
  *sum += term;
  if (std::fabs(*sum) > kNumRoundedSqrtDblMax) {
    r->failed = 1;
    return false;
  }
  return true;
}

// One sweep from u0 by the factor until three successive terms are
// negligible against the sum; *count gets the stopping node's number.
bool sweep(IntegratorRequest* r, double u0, double factor, int32_t* count) {
  double before_last = kNumRoundedSqrtDblMax, last = kNumRoundedSqrtDblMax;
  double u = u0;
  for (int32_t k = 1; k <= kSweepNodes; ++k) {
    u *= factor;
    double t = 0.0;
    if (!form_term(r, u, &t)) return false;
    r->last_term = t;
    if (!accumulate(r, &r->sum, t)) return false;
    if (std::fabs(before_last) + std::fabs(last) + std::fabs(t) <= std::fabs(r->sweep_tol * r->sum)) {
      *count = k;
      return true;
    }
    before_last = last;
    last = t;
  }
  return true;
}

// The midpoints of one refinement pass on one side, added to *sum.
bool midpoints(IntegratorRequest* r, double u, double factor, int32_t nodes, double* sum) {
  for (int32_t k = 0; k < nodes; ++k) {
    double t = 0.0;
    if (!form_term(r, u, &t)) return false;
    r->last_term = t;
    if (!accumulate(r, sum, t)) return false;
    u *= factor;
  }
  return true;
}

}  // namespace

int32_t num_integrate(IntegratorRequest* r, double* result) {
  const double tol = std::sqrt(r->eps);
  r->sweep_tol = kThird * r->eps;
  r->estimate = 0.0;
  r->left_count = r->right_count = kSweepCountLimit;
  double h = r->step;
  // A step that is not positive would never leave the centre node.
  if (!(h > 0.0) || r->integrand == nullptr) return 1;
  r->cur_step = r->half_step = h;
  double u0 = r->start - r->lower;
  if (u0 <= 0.0) u0 = h;
  r->start = u0;

  double t0 = 0.0;
  if (!form_term(r, u0, &t0)) return 1;
  r->last_term = t0;
  r->estimate = t0;
  // A vanishing centre term means the integrand is zero where it should be
  // largest, or the sweeps' stop rule could never be judged.
  if (std::fabs(t0) < (1.0 / r->eps) / kNumDblMax || r->failed != 0) return 1;

  r->sum = 0.0;
  r->reference = 1.0;
  if (!sweep(r, u0, num_exp(h), &r->right_count)) return 1;
  r->reference = r->sum;
  if (!sweep(r, u0, num_exp(-h), &r->left_count)) return 1;
  double estimate = (r->sum + t0) * h;
  r->reference = r->estimate = estimate;
  r->half_step = h / 2.0;
  r->passes = 0;
  double previous = estimate;

  int32_t n_right = r->right_count;
  int32_t n_left = r->left_count;
  const int32_t limit = r->node_limit > kNodeFloor ? r->node_limit : kNodeFloor;
  for (;;) {
    if (++r->passes > r->max_passes) return 1;
    double s = 0.0;
    if (!midpoints(r, u0 * num_exp(h / 2.0), num_exp(h), n_right + 1, &s)) return 1;
    if (!midpoints(r, u0 * num_exp(-h / 2.0), num_exp(-h), n_left + 1, &s)) return 1;
    estimate = (s * h + estimate) / 2.0;
    r->estimate = estimate;
    h /= 2.0;
    r->cur_step = h;
    r->half_step = h / 2.0;
    if (r->left_count > limit || r->right_count > limit) return 1;
    // In 64 bits: a limit near INT32_MAX must not wrap the totals.
    const int64_t next_left = 2 * static_cast<int64_t>(n_left);
    const int64_t next_right = 2 * static_cast<int64_t>(n_right);
    if (r->left_count + next_left > INT32_MAX || r->right_count + next_right > INT32_MAX) return 1;
    n_left = static_cast<int32_t>(next_left);
    n_right = static_cast<int32_t>(next_right);
    r->left_count += n_left;
    r->right_count += n_right;
    const double change = std::fabs(previous - estimate);
    r->rel_change = estimate == 0.0 ? kNumRoundedSqrtDblMax : change / std::fabs(estimate);
    const double bound = std::fabs(tol * estimate) > r->eps ? std::fabs(tol * estimate) : r->eps;
    if (change < bound) {
      *result = estimate;
      return 0;
    }
    previous = estimate;
  }
}
