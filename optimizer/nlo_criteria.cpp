// Convergence criteria and their successive-iteration counts.
#include "nlo_criteria.h"

#include <algorithm>
#include <cmath>

// Turns the measurements at one iterate into a status index, or -1 to go on. Both entry points
// pass their tests through this counter, which keeps one run length per status in run_, so each
// should be called once per iteration; a second call would count the same iterate twice. With a
// count of 2, a test met, missed, met, met gives runs 1, 0, 1, 2 and holds on the last.
bool NloCriteria::held(int status, bool met, const NloCriterion& c) {
  if (c.tol <= 0) return false;
  run_[status] = met ? run_[status] + 1 : 0;
  return run_[status] >= c.count;
}

int NloCriteria::check(const NloCheckPoint& p) {
  const Vec& g = *p.g;
  const double fscale = std::max(std::fabs(p.f), s_.fsize);
  const bool early = p.iteration < s_.min_iterations;
  std::array<bool, 9> hit{};

  // An empty gradient counts as met; the size test must come first, since maxCoeff needs at least
  // one entry.
  hit[NLO_STATUS_ABSGCONV] = held(NLO_STATUS_ABSGCONV, g.size() == 0 || g.cwiseAbs().maxCoeff() <= s_.absgconv.tol,
                                  s_.absgconv);
  if (std::isfinite(p.newton_decrement) && fscale > 0)
    hit[NLO_STATUS_GCONV] = held(NLO_STATUS_GCONV, std::fabs(p.newton_decrement) / fscale <= s_.gconv.tol, s_.gconv);
  if (p.hessian_diag && fscale > 0) {
    double worst = 0;
    for (int i = 0; i < g.size(); ++i) {
      double d = std::sqrt(fscale * std::fabs((*p.hessian_diag)[i]));
      // With fscale 100, diagonal 4 and gradient 0.02, d is 20 and the ratio 0.001. Zero curvature
      // with a nonzero gradient gives infinity, so the criterion cannot be met.
      worst = std::max(worst, d > 0 ? std::fabs(g[i]) / d : (g[i] == 0 ? 0 : INFINITY));
    }
    hit[NLO_STATUS_GCONV2] = held(NLO_STATUS_GCONV2, worst <= s_.gconv2.tol, s_.gconv2);
  }
  if (p.x_prev) {
    const double df = std::fabs(p.f - p.f_prev);
    const double fprev_scale = std::max(std::fabs(p.f_prev), s_.fsize);
    hit[NLO_STATUS_FCONV] = held(NLO_STATUS_FCONV, fprev_scale > 0 ? df / fprev_scale <= s_.fconv.tol : df == 0,
                                 s_.fconv);
    hit[NLO_STATUS_ABSFCONV] = held(NLO_STATUS_ABSFCONV, df <= s_.absfconv.tol, s_.absfconv);
    const Vec& x = *p.x;
    const Vec& xp = *p.x_prev;
    double rel = 0;
    for (int i = 0; i < x.size(); ++i) {
      double scale = std::max({std::fabs(x[i]), std::fabs(xp[i]), s_.xsize});
      double dx = std::fabs(x[i] - xp[i]);
      rel = std::max(rel, scale > 0 ? dx / scale : (dx == 0 ? 0 : INFINITY));
    }
    hit[NLO_STATUS_XCONV] = held(NLO_STATUS_XCONV, rel <= s_.xconv.tol, s_.xconv);
    hit[NLO_STATUS_ABSXCONV] = held(NLO_STATUS_ABSXCONV, (x - xp).norm() <= s_.absxconv.tol, s_.absxconv);
  }
  if (std::isfinite(p.newton_decrement))
    hit[NLO_STATUS_FCONV2] = held(NLO_STATUS_FCONV2, 0.5 * std::fabs(p.newton_decrement) <= s_.fconv2.tol, s_.fconv2);
  // A single check suffices here; no run is counted.
  hit[NLO_STATUS_ABSCONV] = p.f <= s_.objective_bound;

  // Returning only now lets the runs build up during the early iterations.
  if (early) return -1;
  for (int st = 0; st < 9; ++st)
    if (hit[st]) return st;
  return -1;
}

// Objective spread and simplex size are judged by the FCONV2 and XCONV tolerances and share their
// run counters.
int NloCriteria::check_simplex(int iteration, double f_best, double spread, double size) {
  std::array<bool, 9> hit{};
  hit[NLO_STATUS_FCONV2] = held(NLO_STATUS_FCONV2, spread <= s_.fconv2.tol, s_.fconv2);
  hit[NLO_STATUS_XCONV] = held(NLO_STATUS_XCONV, size <= s_.xconv.tol, s_.xconv);
  hit[NLO_STATUS_ABSCONV] = f_best <= s_.objective_bound;
  if (iteration < s_.min_iterations) return -1;
  for (int st = 0; st < 9; ++st)
    if (hit[st]) return st;
  return -1;
}
