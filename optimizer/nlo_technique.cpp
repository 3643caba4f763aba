// Pieces every technique shares: the criteria hook, line-search requests,
// step caps, the rounding rule, the modified Cholesky factor and the
// quasi-Newton updates.
#include "nlo_technique.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Gives the techniques what they call around their own iterate: the check point for the criteria,
// a bounded line search, a first Hessian approximation, and the factors and updates that maintain
// it. A search takes its limits from line_request, which reads what earlier searches left in
// last_alpha_, last_step_ and walled_; search records the last two, while last_alpha_ is left to
// the technique. The equilibrated factor is both the first try of the modified Cholesky and the
// refactoring step after an update of B.
int NloTechnique::converged(NloCriteria& c, const NloIterate& it, const Vec* x_prev, double f_prev) {
  NloCheckPoint p;
  p.iteration = it.iteration;
  p.f = it.f;
  p.f_prev = f_prev;
  p.x = &it.x;
  p.x_prev = x_prev;
  p.g = &it.g;
  p.newton_decrement = newton_decrement(it);
  p.hessian_diag = hessian_diagonal();
  return c.check(p);
}

// The count starts at 0, so with max_step_iterations of 3 the cap holds for iterations 0, 1 and 2.
double NloTechnique::step_cap(const NloIterate& it) const {
  return it.iteration < s_.max_step_iterations ? s_.max_step : INFINITY;
}

NloLineRequest NloTechnique::line_request(const NloIterate& it, const Vec& d, double alpha0) const {
  NloLineRequest rq;
  rq.kind = s_.line_search;
  rq.c2 = s_.ls_precision;
  const double dn = d.norm();
  // The cap is on the length alpha * |d|: a cap of 10 with |d| = 4 allows alpha up to 2.5.
  rq.alpha_max = dn > 0 ? step_cap(it) / dn : INFINITY;
  if (!std::isfinite(rq.alpha_max)) rq.alpha_max = 1e20;
  if (std::isfinite(s_.damp_step) && std::isfinite(last_alpha_)) alpha0 = std::min(alpha0, s_.damp_step * last_alpha_);
  // Lengths are compared, not alphas, because d changes size between iterations: a last step of
  // 0.5 with |d| = 4 limits alpha to 0.25.
  if (walled_ && std::isfinite(last_step_) && dn > 0) alpha0 = std::min(alpha0, 2 * last_step_ / dn);
  rq.alpha0 = std::min(alpha0, rq.alpha_max);
  return rq;
}

NloLineResult NloTechnique::search(const NloIterate& it, const Vec& d, double alpha0) {
  NloLineResult r = nlo_line_search(ev_, it.x, it.f, it.g, d, line_request(it, d, alpha0));
  // Set only after the search, since line_request had to see the flag of the search before. A
  // search that fails leaves last_step_ as it was.
  walled_ = r.failed > 0;
  if (r.ok) last_step_ = r.alpha * d.norm();
  return r;
}

bool NloTechnique::rounding_accept(double f0, double f, double gnorm0, double gnorm) {
  // The permitted rise is relative to |f0| but never below that for 1, so it does not vanish for
  // an objective near zero.
  return f <= f0 + kNloRoundingGain * std::max(std::fabs(f0), 1.0) && gnorm < gnorm0;
}

bool NloTechnique::initial_hessian(const NloIterate& it, Mat& b, bool& from_inhessian) {
  const int n = static_cast<int>(it.x.size());
  b = Mat::Identity(n, n);
  from_inhessian = s_.inhessian;
  if (!s_.inhessian) return true;
  // A given multiple wins over the Hessian, which is formed only when no finite value was set.
  if (std::isfinite(s_.inhessian_value)) {
    b *= s_.inhessian_value;
    return true;
  }
  Mat h;
  NloFactor factor;
  if (!ev_.step_hessian(it.x, it.g, h) || !nlo_modified_cholesky(h, factor)) return false;
  ev_.publish(it.x, it.f, it.g);
  // Takes the matrix that was actually factored, shift included, so the approximation is positive
  // definite even when h is not.
  b = factor.shifted(h);
  return true;
}

std::unique_ptr<NloTechnique> nlo_make_technique(NloEvaluator& ev, const NloSettings& s) {
  switch (s.technique) {
    case TECH_NEWRAP: case TECH_OLDRAP: case TECH_NRRIDG: return nlo_make_newton(ev, s);
    case TECH_TRUREG: return nlo_make_trust_region(ev, s);
    case TECH_DBLDOG: return nlo_make_dogleg(ev, s);
    case TECH_QUANEW: case TECH_QUANEW_PROC: case TECH_HYQUAN: return nlo_make_quasi_newton(ev, s);
    case TECH_CONGRA: return nlo_make_conjugate(ev, s);
    case TECH_NMSIMP: case TECH_NMSIM2: return nlo_make_simplex(ev, s);
    default: return nullptr;
  }
}

Vec nlo_equilibration(const Mat& h) {
  Vec s(h.rows());
  for (int i = 0; i < h.rows(); ++i) {
    const double d = std::fabs(h(i, i));
    // A diagonal of 4 gives 0.5, which brings that entry of S H S to 1; one of -4 becomes -1, so
    // the sign survives.
    s[i] = d > 0 && std::isfinite(d) ? 1.0 / std::sqrt(d) : 1.0;
  }
  return s;
}

namespace {

// A factor whose smallest pivot is this small against its largest counts as
// singular: the equilibrated matrix is then within rounding of singular.
constexpr double kFactorSingular = 1e-8;

bool factor_regular(const Eigen::LLT<Mat>& llt) {
  if (llt.info() != Eigen::Success) return false;
  // These are the entries of L, the square roots of the pivots of an LDL' form. Entries of 1 and
  // 1e-9 therefore fail although the factorization succeeded.
  const Vec d = llt.matrixLLT().diagonal();
  return d.allFinite() && d.minCoeff() > kFactorSingular * d.maxCoeff();
}

}  // namespace

Mat NloFactor::shifted(const Mat& h) const {
  Mat m = h;
  if (mu > 0) m.diagonal() += mu * scale.cwiseAbs2().cwiseInverse();
  return m;
}

bool nlo_equilibrated_cholesky(const Mat& h, NloFactor& f) {
  // Clears the shift of an earlier use of f. After a false return the scale and factor may be
  // overwritten and must not be used for solving.
  f.mu = 0;
  if (!h.allFinite()) return false;
  f.scale = nlo_equilibration(h);
  const Mat m = f.scale.asDiagonal() * h * f.scale.asDiagonal();
  f.llt.compute(m);
  return factor_regular(f.llt);
}

bool nlo_modified_cholesky(const Mat& h, NloFactor& f) {
  if (nlo_equilibrated_cholesky(h, f)) return true;
  if (!h.allFinite()) return false;
  // An indefinite Hessian is shifted along the identity. Its equilibrated
  // form is no guide here: where a parameter's curvature vanishes against
  // its coupling to the others (an inclusive value while the utilities are
  // still zero), S H S has entries far above 1, and a shift on it would
  // send the step along that parameter alone.
  const int n = static_cast<int>(h.rows());
  f.scale = Vec::Ones(n);
  // The floor keeps the first shift above zero when the whole diagonal is zero. With a largest
  // entry of 4 the ladder runs 4e-8, 4e-7 and so on, and f.mu stays at the rung that worked.
  const double top = std::max(h.diagonal().cwiseAbs().maxCoeff(), 1e-12);
  for (f.mu = 1e-8 * top; f.mu < 1e12 * top; f.mu *= 10) {
    f.llt.compute(h + f.mu * Mat::Identity(n, n));
    if (f.llt.info() == Eigen::Success) return true;
  }
  return false;
}

bool nlo_update_safe(const Vec& s, const Vec& y, const Vec& w) {
  const double sy = s.dot(y);
  // The weights cancel in s'y, so the test bounds the cosine between the weighted vectors. A zero
  // step fails it.
  const double norms = s.cwiseProduct(w).norm() * y.cwiseQuotient(w).norm();
  return std::isfinite(sy) && sy > 1e-12 * norms && sy > 0;
}

bool nlo_update_on_inverse(int32_t update) { return update == UPD_BFGS || update == UPD_DFP; }

bool nlo_quasi_newton_refactor(const Mat& m, int32_t update, NloFactor& factor) {
  // For an inverse approximation the factor is left untouched, so it must not be used for solving.
  if (nlo_update_on_inverse(update)) return m.allFinite();
  return nlo_equilibrated_cholesky(m, factor);
}

void nlo_quasi_newton_update(Mat& m, NloFactor& factor, int32_t update, bool& fresh, const Vec& s, const Vec& y) {
  const bool inverse = nlo_update_on_inverse(update);
  // The approximation's own diagonal weighs the coordinates: sqrt(B_ii), or
  // 1 / sqrt(H_ii) for the inverse.
  Vec w = m.diagonal().cwiseAbs().cwiseSqrt();
  for (int i = 0; i < w.size(); ++i)
    if (!(w[i] > 0) || !std::isfinite(w[i])) w[i] = 1;
  // Both forms then weigh alike: H_ii = 0.25 and B_ii = 4 each give 2.
  if (inverse) w = w.cwiseInverse();
  if (!nlo_update_safe(s, y, w)) return;
  if (fresh) {
    // With s = 1 and y = 4 gamma is 4, so B is multiplied by 4 and H by 0.25.
    const double gamma = y.squaredNorm() / s.dot(y);
    m *= inverse ? 1.0 / gamma : gamma;
    fresh = false;
  }
  // Saved after the scaling, so a rollback undoes the update but keeps the scale.
  Mat saved = m;
  switch (update) {
    case UPD_DDFP: nlo_update_dfp_b(m, s, y); break;
    case UPD_BFGS: nlo_update_bfgs_h(m, s, y); break;
    case UPD_DFP: nlo_update_dfp_h(m, s, y); break;
    default: nlo_update_bfgs_b(m, s, y); break;
  }
  if (!nlo_quasi_newton_refactor(m, update, factor)) {
    m = saved;
    // The failed attempt overwrote the factor, so it is rebuilt to match the restored matrix.
    nlo_quasi_newton_refactor(m, update, factor);
  }
}

void nlo_update_bfgs_b(Mat& b, const Vec& s, const Vec& y) {
  Vec bs = b * s;
  // The last term cancels B s and the first puts y in its place, so the new B maps s to y. In one
  // dimension b = 2, s = 1, y = 3 gives 2 + 3 - 2 = 3.
  b += y * y.transpose() / y.dot(s) - bs * bs.transpose() / s.dot(bs);
  b = 0.5 * (b + b.transpose()).eval();
}

void nlo_update_dfp_b(Mat& b, const Vec& s, const Vec& y) {
  const double rho = 1.0 / y.dot(s);
  const int n = static_cast<int>(s.size());
  // The transpose of m sends s to zero, so only the added term acts on s and the new B maps it to
  // y.
  Mat m = Mat::Identity(n, n) - rho * y * s.transpose();
  b = m * b * m.transpose() + rho * y * y.transpose();
  b = 0.5 * (b + b.transpose()).eval();
}

void nlo_update_bfgs_h(Mat& h, const Vec& s, const Vec& y) {
  const double rho = 1.0 / y.dot(s);
  const int n = static_cast<int>(s.size());
  Mat m = Mat::Identity(n, n) - rho * s * y.transpose();
  h = m * h * m.transpose() + rho * s * s.transpose();
  // Rounding would let the two triangles drift apart. The eval is needed because h is both read
  // transposed and written.
  h = 0.5 * (h + h.transpose()).eval();
}

void nlo_update_dfp_h(Mat& h, const Vec& s, const Vec& y) {
  Vec hy = h * y;
  h += s * s.transpose() / s.dot(y) - hy * hy.transpose() / y.dot(hy);
  h = 0.5 * (h + h.transpose()).eval();
}
