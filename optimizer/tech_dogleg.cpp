// DBLDOG: a double-dogleg trust-region method on a quasi-Newton Hessian
// approximation (DBFGS by default, DDFP). The step runs from the Cauchy
// point towards a shortened Newton point and is cut at the radius.
#include <algorithm>
#include <cmath>

#include "nlo_technique.h"

namespace {

// Minimizes a quadratic model built on b_ within radius_ and uses the ratio of actual to predicted
// decrease to resize the radius and to accept or retry. A start must come before iterate or
// reseed, because it gives b_ its size and first factor. From then on b_ and factor_ have to
// change together: the model uses one and the Newton step the other. While fresh_ is set, b_ is
// still the plain identity and is not reported as curvature.
class Dogleg : public NloTechnique {
 public:
  using NloTechnique::NloTechnique;

  bool start(NloIterate& it) override {
    bool given = false;
    if (!initial_hessian(it, b_, given)) return false;
    fresh_ = !given;
    // The first radius follows the size of x, taken as at least 1: |x| = 5 with an instep of 0.1
    // gives 0.5.
    radius_ = (std::isfinite(s_.instep) ? s_.instep : 1.0) * std::max(it.x.norm(), 1.0);
    return nlo_quasi_newton_refactor(b_, s_.update, factor_);
  }

  bool reseed(NloIterate& it, const Mat* h) override {
    fresh_ = h == nullptr;
    if (h != nullptr) {
      b_ = *h;
      if (nlo_quasi_newton_refactor(b_, s_.update, factor_)) {
        // A radius the Newton step fits in.
        radius_ = std::max(radius_, factor_.solve(it.g).norm());
        return true;
      }
      // The given Hessian could not be factored, so the method falls back to the identity.
      fresh_ = true;
    }
    b_.setIdentity(b_.rows(), b_.cols());
    return nlo_quasi_newton_refactor(b_, s_.update, factor_);
  }

  bool approximation(Mat& b) const override {
    if (fresh_) return false;
    b = b_;
    return true;
  }

  NloStep iterate(NloIterate& it) override {
    const double gn = it.g.norm();
    for (int k = 0; k < 60; ++k) {
      bool boundary = false;
      Vec step = dogleg(it.g, std::min(radius_, step_cap(it)), boundary);
      const double predicted = -(it.g.dot(step) + 0.5 * step.dot(b_ * step));
      Vec x = it.x + step, g;
      // A radius too small to reach another point ends the search.
      if (!step.allFinite() || !(predicted > 0) || ev_.full(x) == ev_.full(it.x)) return NloStep::NoProgress;
      double f;
      if (!ev_.value_gradient(x, f, g)) {
        // Shrinks from the step, not the radius: an inner Newton step may be far shorter than the
        // radius, and a cut of the radius alone could repeat it.
        radius_ = 0.25 * step.norm();
        continue;
      }
      // A ratio of 0.9 doubles the radius only if the step was stopped by it. A ratio of 0.1 is
      // accepted but still shrinks it.
      const double rho = (it.f - f) / predicted;
      if (rho < 0.25) radius_ = 0.25 * step.norm();
      else if (rho > 0.75 && boundary) radius_ = 2 * radius_;
      if (rho > 1e-4 || rounding_accept(it.f, f, gn, g.norm())) {
        // Must run before it.g is replaced, since y is the change from the old gradient.
        nlo_quasi_newton_update(b_, factor_, s_.update, fresh_, step, g - it.g);
        it.x = x;
        it.f = f;
        it.g = g;
        return NloStep::Accepted;
      }
    }
    return NloStep::NoProgress;
  }

 protected:
  double newton_decrement(const NloIterate& it) const override {
    return fresh_ ? NAN : factor_.decrement(it.g);
  }

 private:
  Vec dogleg(const Vec& g, double radius, bool& boundary) const {
    Vec newton = -factor_.solve(g);
    boundary = false;
    if (newton.norm() <= radius) return newton;
    boundary = true;
    const double gg = g.squaredNorm(), gbg = g.dot(b_ * g);
    const Vec cauchy = -(gg / gbg) * g;
    if (cauchy.norm() >= radius) return Vec(-(radius / std::sqrt(gg)) * g);
    // For a positive definite B the quotient is at most 1, so gamma lies between 0.2 and 1. It
    // reaches 1 when B is a multiple of the identity.
    const double gamma = std::min(1.0, 0.2 + 0.8 * gg * gg / (gbg * g.dot(-newton)));
    const Vec target = gamma * newton;
    if (target.norm() <= radius) return Vec((radius / newton.norm()) * newton);
    // Point where the segment cauchy -> target leaves the ball.
    const Vec d = target - cauchy;
    const double a = d.squaredNorm(), b = 2 * cauchy.dot(d), c = cauchy.squaredNorm() - radius * radius;
    // The Cauchy point is inside the ball, so c is negative and this root is the positive one.
    // Along one line, cauchy 1, target 3 and radius 2 give a = 4, b = 4, c = -3 and t = 0.5, which
    // lands on 2.
    const double t = (-b + std::sqrt(std::max(b * b - 4 * a * c, 0.0))) / (2 * a);
    return Vec(cauchy + t * d);
  }

  Mat b_;
  NloFactor factor_;
  bool fresh_ = true;
  double radius_ = 1;
};

}  // namespace

std::unique_ptr<NloTechnique> nlo_make_dogleg(NloEvaluator& ev, const NloSettings& s) {
  return std::make_unique<Dogleg>(ev, s);
}
