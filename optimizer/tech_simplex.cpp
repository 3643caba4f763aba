// NMSIMP and NMSIM2: the Nelder-Mead simplex, which needs no derivatives.
// Each iteration reflects, expands, contracts or shrinks once. The run ends
// on the spread of the objective over the vertices (FCONV2) or the size of
// the simplex (XCONV); NMSIM2 then restarts once from a fresh simplex around
// the best vertex and stops when the restart finds nothing better.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "nlo_technique.h"

namespace {

class Simplex : public NloTechnique {
 public:
  using NloTechnique::NloTechnique;

  bool start(NloIterate& it) override {
    build(it.x, it.f);
    return true;
  }

  // A simplex needs no Hessian to start from.
  bool start_from(NloIterate& it, const Mat&) override { return start(it); }

  // A fresh simplex around the point.
  bool reseed(NloIterate& it, const Mat*) override {
    build(it.x, it.f);
    return true;
  }

  NloStep iterate(NloIterate& it) override {
    order();
    const int n = static_cast<int>(it.x.size());
    Vec centroid = Vec::Zero(n);
    for (int i = 0; i < n; ++i) centroid += v_[i];
    centroid /= n;
    const Vec& worst = v_[n];
    Vec xr = centroid + (centroid - worst);
    double fr = eval(xr);
    if (fr < f_[0]) {
      Vec xe = centroid + 2 * (centroid - worst);
      double fe = eval(xe);
      if (fe < fr) replace(xe, fe);
      else replace(xr, fr);
    } else if (fr < f_[n - 1]) {
      replace(xr, fr);
    } else {
      const bool outside = fr < f_[n];
      Vec xc = outside ? Vec(centroid + 0.5 * (xr - centroid)) : Vec(centroid + 0.5 * (worst - centroid));
      double fc = eval(xc);
      if (fc < (outside ? fr : f_[n])) {
        replace(xc, fc);
      } else {
        for (int i = 1; i <= n; ++i) {
          v_[i] = v_[0] + 0.5 * (v_[i] - v_[0]);
          f_[i] = eval(v_[i]);
        }
      }
    }
    order();
    if (!std::isfinite(f_[0])) return NloStep::Breakdown;
    it.x = v_[0];
    it.f = f_[0];
    return NloStep::Accepted;
  }

  int converged(NloCriteria& c, const NloIterate& it, const Vec*, double) override {
    order();
    const double spread = f_.back() - f_.front();
    double size = 0;
    for (const Vec& v : v_)
      for (int i = 0; i < v.size(); ++i)
        size = std::max(size, std::fabs(v[i] - v_[0][i]) / std::max({std::fabs(v_[0][i]), s_.xsize, 1.0}));
    int st = c.check_simplex(it.iteration, f_[0], std::isfinite(spread) ? spread : INFINITY, size);
    if (st < 0 || s_.technique != TECH_NMSIM2 || st == NLO_STATUS_ABSCONV) return st;
    // One restart per improvement: stop once a restart gained nothing.
    if (restarted_ && !(f_[0] < restart_f_)) return st;
    restarted_ = true;
    restart_f_ = f_[0];
    build(v_[0], f_[0]);
    return -1;
  }

  bool moves_every_iteration() const override { return false; }

 private:
  double eval(const Vec& x) {
    double f;
    return ev_.value(x, f) ? f : INFINITY;
  }

  void build(const Vec& x, double f) {
    const int n = static_cast<int>(x.size());
    v_.assign(1, x);
    f_.assign(1, f);
    const double size = std::isfinite(s_.instep) ? s_.instep : 0.1;
    for (int i = 0; i < n; ++i) {
      Vec y = x;
      y[i] += size * std::max(std::fabs(x[i]), 1.0);
      v_.push_back(y);
      f_.push_back(eval(y));
    }
  }

  void replace(const Vec& x, double f) {
    v_.back() = x;
    f_.back() = f;
  }

  void order() {
    std::vector<int> idx(v_.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) { return f_[a] < f_[b]; });
    std::vector<Vec> v;
    std::vector<double> f;
    for (int i : idx) {
      v.push_back(v_[i]);
      f.push_back(f_[i]);
    }
    v_.swap(v);
    f_.swap(f);
  }

  std::vector<Vec> v_;
  std::vector<double> f_;
  bool restarted_ = false;
  double restart_f_ = INFINITY;
};

}  // namespace

std::unique_ptr<NloTechnique> nlo_make_simplex(NloEvaluator& ev, const NloSettings& s) {
  return std::make_unique<Simplex>(ev, s);
}
