// QUANEW (codes 10 and 11) and HYQUAN: quasi-Newton with a line search.
// DBFGS and DDFP update an approximation B of the Hessian and solve with its
// Cholesky factor; BFGS and DFP update an approximation H of the inverse.
// The first approximation is the identity, rescaled by y'y / s'y at the
// first update, or the Hessian at the start under INHESSIAN.
#include <algorithm>
#include <cmath>

#include "nlo_technique.h"

namespace {

class QuasiNewton : public NloTechnique {
 public:
  using NloTechnique::NloTechnique;

  bool start(NloIterate& it) override {
    bool given = false;
    if (!initial_hessian(it, m_, given)) return false;
    if (given && inverse_form()) m_ = m_.inverse().eval();
    fresh_ = !given;
    return refactor();
  }

  bool reseed(NloIterate&, const Mat* h) override {
    fresh_ = h == nullptr;
    if (h != nullptr) {
      m_ = inverse_form() ? Mat(h->inverse()) : *h;
      if (refactor()) return true;
      fresh_ = true;
    }
    m_.setIdentity(m_.rows(), m_.cols());
    return refactor();
  }

  bool approximation(Mat& b) const override {
    if (fresh_) return false;
    b = inverse_form() ? Mat(m_.inverse()) : m_;
    return b.allFinite();
  }

  NloStep iterate(NloIterate& it) override {
    for (int attempt = 0; attempt < 2; ++attempt) {
      Vec d = direction(it.g);
      double alpha0 = 1.0;
      if (fresh_) alpha0 = (std::isfinite(s_.instep) ? s_.instep : 1.0) / std::max(1.0, it.g.cwiseAbs().maxCoeff());
      NloLineResult r;
      if (d.allFinite() && d.dot(it.g) < 0) r = search(it, d, alpha0);
      if (r.ok) {
        nlo_quasi_newton_update(m_, factor_, s_.update, fresh_, r.x - it.x, r.g - it.g);
        it.x = r.x;
        it.f = r.f;
        it.g = r.g;
        last_alpha_ = r.alpha;
        return NloStep::Accepted;
      }
      if (fresh_) break;
      // The approximation led nowhere: start again from the identity.
      m_.setIdentity();
      fresh_ = true;
      if (!refactor()) return NloStep::Breakdown;
    }
    return NloStep::NoProgress;
  }

 protected:
  double newton_decrement(const NloIterate& it) const override {
    if (fresh_) return NAN;
    return it.g.dot(-direction(it.g));
  }

 private:
  bool inverse_form() const { return nlo_update_on_inverse(s_.update); }
  bool refactor() { return nlo_quasi_newton_refactor(m_, s_.update, factor_); }

  Vec direction(const Vec& g) const { return inverse_form() ? Vec(-(m_ * g)) : Vec(-factor_.solve(g)); }

  Mat m_;  // B, or H for the inverse forms
  NloFactor factor_;
  bool fresh_ = true;  // m_ is still the unscaled identity
};

}  // namespace

std::unique_ptr<NloTechnique> nlo_make_quasi_newton(NloEvaluator& ev, const NloSettings& s) {
  return std::make_unique<QuasiNewton>(ev, s);
}
