// CONGRA: nonlinear conjugate gradients with a strong-Wolfe line search.
// UPDATE= chooses beta: PB (Polak-Ribiere with Powell's restart test, the
// default), FR, PR (non-negative) or CD. RESTART= restarts along the steepest
// descent after that many iterations (default n).
#include <algorithm>
#include <cmath>

#include "nlo_technique.h"

namespace {

class Conjugate : public NloTechnique {
 public:
  using NloTechnique::NloTechnique;

  // A fresh direction: the next iteration restarts along the steepest descent.
  bool reseed(NloIterate&, const Mat*) override {
    d_.resize(0);
    return true;
  }

  NloStep iterate(NloIterate& it) override {
    const int n = static_cast<int>(it.x.size());
    const int restart_every = s_.restart > 0 ? s_.restart : std::max(n, 1);
    bool restart = d_.size() == 0 || since_restart_ >= restart_every;
    if (!restart) {
      const double beta = this->beta(it.g);
      d_ = -it.g + beta * d_;
      if (s_.update == UPD_PB && std::fabs(it.g.dot(g_prev_)) >= 0.2 * it.g.squaredNorm()) restart = true;
      if (!(d_.dot(it.g) < 0)) restart = true;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      double alpha0;
      if (restart) {
        d_ = -it.g;
        since_restart_ = 0;
        alpha0 = std::isfinite(last_alpha_) && last_slope_ < 0 ? last_alpha_ * last_slope_ / d_.dot(it.g)
                                                                : 1.0 / std::max(1.0, it.g.cwiseAbs().maxCoeff());
        if (std::isfinite(s_.instep) && !std::isfinite(last_alpha_)) alpha0 = s_.instep / std::max(1.0, it.g.norm());
      } else {
        alpha0 = last_alpha_ * last_slope_ / d_.dot(it.g);
      }
      if (!std::isfinite(alpha0) || alpha0 <= 0) alpha0 = 1.0 / std::max(1.0, it.g.norm());
      alpha0 = std::min(alpha0, 1e10);
      NloLineResult r = search(it, d_, alpha0);
      if (r.ok) {
        last_slope_ = it.g.dot(d_);
        last_alpha_ = r.alpha;
        g_prev_ = it.g;
        it.x = r.x;
        it.f = r.f;
        it.g = r.g;
        ++since_restart_;
        return NloStep::Accepted;
      }
      if (restart) break;
      restart = true;
    }
    return NloStep::NoProgress;
  }

 private:
  double beta(const Vec& g) const {
    const double gp = g_prev_.squaredNorm();
    switch (s_.update) {
      case UPD_FR: return g.squaredNorm() / gp;
      case UPD_CD: return g.squaredNorm() / -d_.dot(g_prev_);
      default: return std::max(0.0, g.dot(g - g_prev_) / gp);  // PR and PB
    }
  }

  Vec d_;
  Vec g_prev_;
  double last_slope_ = 0;
  int since_restart_ = 0;
};

}  // namespace

std::unique_ptr<NloTechnique> nlo_make_conjugate(NloEvaluator& ev, const NloSettings& s) {
  return std::make_unique<Conjugate>(ev, s);
}
