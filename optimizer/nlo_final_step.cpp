// The Newton step a run takes where it stops (nlo_final_step.h).
#include "nlo_final_step.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>

namespace {

// Whether every eigenvalue of the equilibrated h exceeds vsingular times
// the largest.
bool full_rank(const Mat& h, double vsingular) {
  const Vec sc = nlo_equilibration(h);
  Eigen::SelfAdjointEigenSolver<Mat> eig(Mat(sc.asDiagonal() * h * sc.asDiagonal()), Eigen::EigenvaluesOnly);
  if (eig.info() != Eigen::Success) return false;
  const Vec& lam = eig.eigenvalues();
  return lam.size() > 0 && lam[0] > vsingular * lam[lam.size() - 1];
}

}  // namespace

bool nlo_final_step(NloEvaluator& ev, const NloConstraintSet& cs, const NloSettings& s, const Mat& hz, double vsingular,
                    NloIterate& it) {
  NloFactor factor;
  if (!(s.gconv.tol > 0) || hz.rows() != it.g.size() || !full_rank(hz, vsingular) ||
      !nlo_equilibrated_cholesky(hz, factor))
    return false;
  const double fscale = std::max(std::fabs(it.f), s.fsize);
  if (!(fscale > 0) || !(std::fabs(factor.decrement(it.g)) <= s.gconv.tol * fscale)) return false;
  const Vec p = it.x - factor.solve(it.g);
  if (!p.allFinite()) return false;
  const Vec x = ev.full(p);
  // A step that moves no parameter, or leaves the constraints the working
  // set does not hold, is not taken: the stop stands where it is.
  if (x == ev.full(it.x) || (!cs.empty() && !cs.feasible(x))) return false;
  double f;
  Vec g;
  const bool lower = ev.value_gradient(p, f, g) &&
                     (f < it.f || (f <= it.f + kNloRoundingGain * std::max(std::fabs(it.f), 1.0) && g.norm() < it.g.norm()));
  if (!lower) {
    ev.publish(it.x, it.f, it.g);
    return false;
  }
  it.x = p;
  it.f = f;
  it.g = g;
  return true;
}
