// Second-order confirmation of a stop: the curvature on the free subspace
// and the softly held bounds, then the Newton decrement on the true Hessian.
#include "nlo_confirm.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>

#include "nlo_technique.h"

namespace {

// An eigenvalue of the equilibrated Hessian below -kNegativeCurvature times
// its largest is a direction of negative curvature; above it the matrix is
// positive semidefinite within the rounding of a difference Hessian.
constexpr double kNegativeCurvature = 1e-6;
// A share of a unit direction below this does not move a coordinate.
constexpr double kInvolved = 1e-3;

}  // namespace

NloConfirmation nlo_confirm(const NloSettings& s, const NloConstraintSet& cs, const std::vector<int>& work,
                            const Mat& z, const Mat& h, const Vec& g, double f) {
  NloConfirmation k;
  const int n = static_cast<int>(g.size());
  const int free = static_cast<int>(z.cols());

  // The second-order subspace: Z and the inward directions of the bounds
  // held with a multiplier within LCDEACT of zero.
  std::vector<int> soft;
  if (!work.empty()) {
    const Vec lambda = cs.multipliers(work, g);
    for (size_t j = 0; j < work.size(); ++j) {
      const NloConstraint& c = cs.at(work[j]);
      if ((c.kind == NloConKind::Lower || c.kind == NloConKind::Upper) &&
          std::fabs(lambda[static_cast<Eigen::Index>(j)]) <= cs.deact())
        soft.push_back(work[j]);
    }
  }
  const int m = free + static_cast<int>(soft.size());
  if (m == 0) return k;
  Mat zc = Mat::Zero(n, m);
  zc.leftCols(free) = z;
  for (size_t j = 0; j < soft.size(); ++j) zc.col(free + static_cast<int>(j)) = cs.at(soft[j]).a;

  const Mat hr = zc.transpose() * h * zc;
  const Vec sc = nlo_equilibration(hr);
  const Mat eq = sc.asDiagonal() * hr * sc.asDiagonal();
  Eigen::SelfAdjointEigenSolver<Mat> eig(eq);
  if (eig.info() == Eigen::Success) {
    const Vec& lam = eig.eigenvalues();
    const double top = std::max(lam.cwiseAbs().maxCoeff(), 1.0);
    if (lam[0] < -kNegativeCurvature * top) {
      Vec q = eig.eigenvectors().col(0);
      // The sign: into the feasible side of the softly held bounds it
      // moves, else downhill.
      int lead = -1;
      for (int j = free; j < m; ++j)
        if (std::fabs(q[j]) > kInvolved && (lead < 0 || std::fabs(q[j]) > std::fabs(q[lead]))) lead = j;
      const Vec gr = zc.transpose() * g;
      if (lead >= 0 ? q[lead] < 0 : sc.cwiseProduct(q).dot(gr) > 0) q = -q;
      // A bound it would cross stays held: its share goes.
      for (int j = free; j < m; ++j)
        if (q[j] < 0) q[j] = 0;
      const Vec v = sc.cwiseProduct(q);
      const double curvature = v.dot(hr * v);
      if (curvature < 0) {
        k.direction = zc * v;
        k.curvature = curvature;
        for (int j = free; j < m; ++j)
          if (q[j] > kInvolved) k.released.push_back(soft[static_cast<size_t>(j - free)]);
        k.verdict = k.released.empty() ? NloVerdict::Curvature : NloVerdict::Release;
        return k;
      }
    }
  }
  // With GCONV turned off there is no decrement to meet.
  if (free == 0 || !(s.gconv.tol > 0)) return k;

  const Mat hz = z.transpose() * h * z;
  const Vec gz = z.transpose() * g;
  NloFactor factor;
  if (!nlo_modified_cholesky(hz, factor)) return k;
  const double decrement = std::fabs(factor.decrement(gz));
  const double fscale = std::max(std::fabs(f), s.fsize);
  const bool gconv = fscale > 0 && decrement / fscale <= s.gconv.tol;
  // A tighter GCONV than the objective's rounding can show is met once the
  // gain the Newton step predicts is rounding.
  const bool rounding = 0.5 * decrement <= kNloRoundingGain * std::max(std::fabs(f), 1.0);
  if (gconv || rounding) return k;
  k.verdict = NloVerdict::Reseed;
  k.hz = factor.shifted(hz);
  return k;
}
