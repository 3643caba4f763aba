// The Newton family: NEWRAP (modified Newton with a line search), OLDRAP
// (modified Newton with step halving) and NRRIDG (Newton with an adaptive
// ridge on the Hessian). All three need the Hessian at every accepted point.
#include <algorithm>
#include <cmath>

#include "nlo_technique.h"

namespace {

class Newton : public NloTechnique {
 public:
  using NloTechnique::NloTechnique;

  bool start(NloIterate& it) override { return form_hessian(it); }

  bool start_from(NloIterate& it, const Mat& h) override {
    take_hessian(it, h);
    return factored_;
  }

  bool reseed(NloIterate& it, const Mat* h) override {
    if (h == nullptr) return form_hessian(it);
    take_hessian(it, *h);
    return factored_;
  }
  const Mat* hessian_at(const Vec& p) const override { return have_h_ && at_.size() == p.size() && at_ == p ? &h_ : nullptr; }

  NloStep iterate(NloIterate& it) override {
    NloStep st = s_.technique == TECH_NRRIDG ? ridge_step(it)
                 : s_.technique == TECH_OLDRAP ? halving_step(it)
                                               : line_step(it);
    if (st == NloStep::Accepted && !form_hessian(it)) return NloStep::Breakdown;
    return st;
  }

 protected:
  double newton_decrement(const NloIterate& it) const override {
    if (!factored_) return NAN;
    return factor_.decrement(it.g);
  }
  const Vec* hessian_diagonal() const override { return have_h_ ? &diag_ : nullptr; }

 private:
  bool form_hessian(const NloIterate& it) {
    Mat h;
    have_h_ = ev_.step_hessian(it.x, it.g, h);
    if (!have_h_) return false;
    take_hessian(it, h);
    if (!factored_) return false;
    // Restore the point the Hessian evaluations moved away from.
    ev_.publish(it.x, it.f, it.g);
    return true;
  }

  void take_hessian(const NloIterate& it, const Mat& h) {
    h_ = h;
    at_ = it.x;
    have_h_ = true;
    diag_ = h_.diagonal();
    factored_ = nlo_modified_cholesky(h_, factor_);
  }

  bool accept(NloIterate& it, const Vec& x, double f, const Vec& g, double alpha) {
    it.x = x;
    it.f = f;
    it.g = g;
    last_alpha_ = alpha;
    return true;
  }

  NloStep line_step(NloIterate& it) {
    Vec d = -factor_.solve(it.g);
    if (!(d.dot(it.g) < 0) || !d.allFinite()) d = -it.g;
    NloLineResult r = search(it, d, 1.0);
    if (!r.ok) {
      d = -it.g;
      r = search(it, d, 1.0 / std::max(1.0, it.g.norm()));
    }
    if (!r.ok) return NloStep::NoProgress;
    accept(it, r.x, r.f, r.g, r.alpha);
    return NloStep::Accepted;
  }

  NloStep halving_step(NloIterate& it) {
    Vec d = -factor_.solve(it.g);
    if (!(d.dot(it.g) < 0) || !d.allFinite()) d = -it.g;
    double alpha = 1.0;
    const double cap = step_cap(it), dn = d.norm();
    if (dn * alpha > cap) alpha = cap / dn;
    // After a wall the first trial stays near the last step's length.
    if (walled_ && std::isfinite(last_step_) && dn > 0) alpha = std::min(alpha, 2 * last_step_ / dn);
    const double gn = it.g.norm();
    bool walled = false;
    for (int k = 0; k < 60; ++k, alpha *= 0.5) {
      Vec x = it.x + alpha * d, g;
      // Halving further cannot reach another point.
      if (ev_.full(x) == ev_.full(it.x)) break;
      double f;
      if (!ev_.value_gradient(x, f, g)) {
        walled = true;
        continue;
      }
      if (f < it.f || rounding_accept(it.f, f, gn, g.norm())) {
        walled_ = walled;
        last_step_ = alpha * dn;
        accept(it, x, f, g, alpha);
        return NloStep::Accepted;
      }
    }
    walled_ = walled;
    return NloStep::NoProgress;
  }

  // Solves (H + mu S^-2) s = -g, widening the ridge until the step lowers
  // f and narrowing it again after a success. The ridge lives on the
  // equilibrated Hessian so that it weighs every parameter in its own units.
  NloStep ridge_step(NloIterate& it) {
    const int n = static_cast<int>(it.x.size());
    const Vec& sc = factor_.scale;
    const Mat m = sc.asDiagonal() * h_ * sc.asDiagonal();
    const Vec sg = sc.cwiseProduct(it.g);
    const double scale = std::max(m.diagonal().cwiseAbs().maxCoeff(), 1e-12);
    double ridge = std::max(ridge_, factor_.mu);
    const double gn = it.g.norm();
    for (int k = 0; k < 60; ++k) {
      Eigen::LLT<Mat> f(m + ridge * Mat::Identity(n, n));
      if (f.info() != Eigen::Success) {
        ridge = std::max(4 * ridge, 1e-8 * scale);
        continue;
      }
      Vec step = -sc.cwiseProduct(f.solve(sg));
      const double cap = step_cap(it), sn = step.norm();
      if (sn > cap) step *= cap / sn;
      Vec x = it.x + step, g;
      if (ev_.full(x) == ev_.full(it.x)) break;
      double fx;
      if (ev_.value_gradient(x, fx, g) && (fx < it.f || rounding_accept(it.f, fx, gn, g.norm()))) {
        ridge_ = ridge > 1e-8 * scale ? ridge / 4 : 0;
        accept(it, x, fx, g, 1.0);
        return NloStep::Accepted;
      }
      ridge = std::max(4 * ridge, 1e-4 * scale);
    }
    return NloStep::NoProgress;
  }

  Mat h_;
  Vec at_;  // the point h_ belongs to
  Vec diag_;
  NloFactor factor_;
  double ridge_ = 0;
  bool have_h_ = false;
  bool factored_ = false;
};

}  // namespace

std::unique_ptr<NloTechnique> nlo_make_newton(NloEvaluator& ev, const NloSettings& s) {
  return std::make_unique<Newton>(ev, s);
}
