// TRUREG: a trust-region Newton method. The subproblem min g's + s'Hs/2
// over ||Ds|| <= radius is solved exactly through the eigen decomposition of
// the scaled Hessian; HESCAL chooses the scaling D.
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>

#include "nlo_technique.h"

namespace {

// Exact solution of the scaled subproblem on the boundary for eigenpairs
// (lam, q) and gradient g, when the Newton step does not fit: the step
// whose shift solves the secular equation by bisection.
Vec subproblem(const Vec& lam, const Mat& q, const Vec& g, double radius) {
  const Vec qg = q.transpose() * g;
  const double lmin = lam.minCoeff();
  auto step_norm = [&](double shift) {
    double s = 0;
    for (int i = 0; i < lam.size(); ++i) {
      double d = lam[i] + shift;
      s += (qg[i] / d) * (qg[i] / d);
    }
    return std::sqrt(s);
  };
  auto step = [&](double shift) {
    Vec c(lam.size());
    for (int i = 0; i < lam.size(); ++i) c[i] = -qg[i] / (lam[i] + shift);
    return Vec(q * c);
  };
  const double scale = std::max(lam.cwiseAbs().maxCoeff(), 1e-300);
  // A positive definite matrix needs no shift to be one; otherwise the
  // shift starts just past its lowest eigenvalue.
  double lo = lmin > 0 ? 0.0 : -lmin + 1e-14 * scale;
  if (step_norm(lo) <= radius) {
    // Hard case: move along the lowest eigenvector to the boundary.
    Vec s = step(lo);
    double rest = radius * radius - s.squaredNorm();
    int imin;
    lam.minCoeff(&imin);
    return Vec(s + std::sqrt(std::max(rest, 0.0)) * q.col(imin));
  }
  double hi = lo + g.norm() / radius + scale;
  while (step_norm(hi) > radius) hi *= 2;
  for (int k = 0; k < 200 && hi - lo > 1e-15 * hi; ++k) {
    double mid = 0.5 * (lo + hi);
    (step_norm(mid) > radius ? lo : hi) = mid;
  }
  return step(hi);
}

class TrustRegion : public NloTechnique {
 public:
  using NloTechnique::NloTechnique;

  bool start(NloIterate& it) override {
    if (!form_hessian(it)) return false;
    start_radius(it);
    return true;
  }

  bool start_from(NloIterate& it, const Mat& h) override {
    take_hessian(it, h);
    start_radius(it);
    return true;
  }

  bool reseed(NloIterate& it, const Mat* h) override {
    if (h == nullptr) return form_hessian(it);
    take_hessian(it, *h);
    // A radius the Newton step fits in.
    if (factored_) radius_ = std::max(radius_, scale_.cwiseProduct(factor_.solve(it.g)).norm());
    return true;
  }
  const Mat* hessian_at(const Vec& p) const override { return at_.size() == p.size() && at_ == p ? &h_ : nullptr; }

  NloStep iterate(NloIterate& it) override {
    const double gn = it.g.norm();
    for (int k = 0; k < 60; ++k) {
      const double radius = std::min(radius_, step_cap(it));
      // Whether H is positive definite is decided on its equilibrated form,
      // so the units of a parameter never turn the Newton step away.
      Vec step, ss;
      bool boundary = true;
      if (factored_ && factor_.mu == 0) {
        step = -factor_.solve(it.g);
        ss = scale_.cwiseProduct(step);
        boundary = !(ss.norm() <= radius);
      }
      if (boundary) {
        const Vec dinv = scale_.cwiseInverse();
        Eigen::SelfAdjointEigenSolver<Mat> eig(Mat(dinv.asDiagonal() * h_ * dinv.asDiagonal()));
        if (eig.info() != Eigen::Success) return NloStep::Breakdown;
        ss = subproblem(eig.eigenvalues(), eig.eigenvectors(), dinv.asDiagonal() * it.g, radius);
        step = dinv.asDiagonal() * ss;
      }
      const double predicted = -(it.g.dot(step) + 0.5 * step.dot(h_ * step));
      Vec x = it.x + step, g;
      // A radius too small to reach another point ends the search.
      if (!step.allFinite() || !(predicted > 0) || ev_.full(x) == ev_.full(it.x)) return NloStep::NoProgress;
      double f;
      if (!ev_.value_gradient(x, f, g)) {
        radius_ = 0.25 * ss.norm();
        continue;
      }
      const double rho = (it.f - f) / predicted;
      if (rho < 0.25) radius_ = 0.25 * ss.norm();
      else if (rho > 0.75 && boundary) radius_ = 2 * radius_;
      if (rho > 1e-4 || rounding_accept(it.f, f, gn, g.norm())) {
        it.x = x;
        it.f = f;
        it.g = g;
        return form_hessian(it) ? NloStep::Accepted : NloStep::Breakdown;
      }
    }
    return NloStep::NoProgress;
  }

 protected:
  double newton_decrement(const NloIterate& it) const override {
    if (!factored_) return NAN;
    return factor_.decrement(it.g);
  }
  const Vec* hessian_diagonal() const override { return &diag_; }

 private:
  void start_radius(const NloIterate& it) {
    const double x_scale = (scale_.asDiagonal() * it.x).norm();
    radius_ = (std::isfinite(s_.instep) ? s_.instep : 1.0) * std::max(x_scale, 1.0);
  }

  bool form_hessian(const NloIterate& it) {
    Mat h;
    if (!ev_.step_hessian(it.x, it.g, h)) return false;
    ev_.publish(it.x, it.f, it.g);
    take_hessian(it, h);
    return true;
  }

  void take_hessian(const NloIterate& it, const Mat& h) {
    h_ = h;
    at_ = it.x;
    diag_ = h_.diagonal();
    factored_ = nlo_modified_cholesky(h_, factor_);
    // sqrt|h_ii|, 1 where it is 0: no floor in the units of the data.
    const Vec d = nlo_equilibration(h_).cwiseInverse();
    if (scale_.size() == 0) scale_ = s_.hescal == 0 ? Vec::Ones(d.size()) : d;
    else if (s_.hescal == 1) scale_ = scale_.cwiseMax(d);
    else if (s_.hescal == 2) scale_ = d;
    else if (s_.hescal == 3) scale_ = scale_.cwiseMax(d).cwiseMax(Vec::Ones(d.size()));
  }

  Mat h_;
  Vec at_;  // the point h_ belongs to
  Vec diag_;
  Vec scale_;
  NloFactor factor_;
  bool factored_ = false;
  double radius_ = 1;
};

}  // namespace

std::unique_ptr<NloTechnique> nlo_make_trust_region(NloEvaluator& ev, const NloSettings& s) {
  return std::make_unique<TrustRegion>(ev, s);
}
