// The requests bridge_request serves. Each leaves the current point, the
// start vector and NloPoint as the run left them. The covariance lives in
// the null space Z of the active set the run ended with: parameters held by
// a bound or fixed get zero rows, rows of the set cut the rank.
#include "nlo_requests.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "nlo_eval.h"
#include "nlo_host_link.h"
#include "nlo_messages.h"
#include "nlo_print_results.h"
#include "nlo_settings.h"
#include "nlo_technique.h"

namespace {

Mat null_basis(const NloEngine& e, int n) {
  if (e.null_columns < 0) return Mat::Identity(n, n);
  return Eigen::Map<const Mat>(e.null_basis.data(), n, e.null_columns);
}

// Pseudo-inverse of a symmetric matrix whose rank is decided on its
// equilibrated form S M S, S = diag(|m_ii|^-1/2): the units of the
// parameters then move no direction across the cut. Eigenvalues of S M S at
// most VSINGULAR times the largest, or at most COVFUZZ, count as zero, and
// so does every direction of a zero diagonal. A matrix of full rank is
// inverted through the scaling; otherwise the result is the Moore-Penrose
// inverse of M with the null space found on S M S. `null_dirs` receives the
// dropped directions of S M S, one unit column each: free of units, they
// say which parameters a direction involves.
struct PseudoInverse {
  Mat inverse;
  Mat null_dirs;
};

Mat symmetric_inverse(const Mat& m) {
  Eigen::SelfAdjointEigenSolver<Mat> eig(m);
  const Vec& lam = eig.eigenvalues();
  Vec inv = Vec::Zero(lam.size());
  for (int i = 0; i < lam.size(); ++i)
    if (lam[i] != 0) inv[i] = 1.0 / lam[i];
  return eig.eigenvectors() * inv.asDiagonal() * eig.eigenvectors().transpose();
}

PseudoInverse pseudo_inverse(const Mat& m, double vsingular, double fuzz) {
  const int n = static_cast<int>(m.rows());
  PseudoInverse r{Mat::Zero(n, n), Mat(n, 0)};
  if (n == 0) return r;
  const Mat sym = 0.5 * (m + m.transpose());
  Vec sc = Vec::Ones(n);
  std::vector<int> zero;
  for (int i = 0; i < n; ++i) {
    const double d = std::fabs(sym(i, i));
    if (d > 0 && std::isfinite(d)) sc[i] = 1.0 / std::sqrt(d);
    else zero.push_back(i);
  }
  Mat eq = sc.asDiagonal() * sym * sc.asDiagonal();
  for (int i : zero) {
    eq.row(i).setZero();
    eq.col(i).setZero();
  }
  Eigen::SelfAdjointEigenSolver<Mat> eig(eq);
  const Vec& lam = eig.eigenvalues();
  const double top = lam.cwiseAbs().maxCoeff();
  std::vector<int> cut;
  Vec inv = Vec::Zero(n);
  for (int i = 0; i < n; ++i) {
    if (std::fabs(lam[i]) > vsingular * top && std::fabs(lam[i]) > fuzz) inv[i] = 1.0 / lam[i];
    else cut.push_back(i);
  }
  if (cut.empty()) {
    r.inverse = sc.asDiagonal() * eig.eigenvectors() * inv.asDiagonal() * eig.eigenvectors().transpose() *
                sc.asDiagonal();
    return r;
  }
  // The null space of M is S times that of S M S; Q spans its orthogonal
  // complement, and Q (Q'MQ)^-1 Q' is the Moore-Penrose inverse.
  Mat null_scaled(n, static_cast<int>(cut.size()));
  for (size_t k = 0; k < cut.size(); ++k) null_scaled.col(static_cast<int>(k)) = eig.eigenvectors().col(cut[k]);
  r.null_dirs = null_scaled;
  const Mat w = sc.asDiagonal() * null_scaled;
  Eigen::HouseholderQR<Mat> qr(w);
  const Mat full_q = qr.householderQ() * Mat::Identity(n, n);
  const int keep = n - static_cast<int>(cut.size());
  if (keep == 0) return r;
  const Mat q = full_q.rightCols(keep);
  const Mat inner = q.transpose() * sym * q;
  const Vec isc = nlo_equilibration(inner);
  const Mat inner_inv = isc.asDiagonal() * symmetric_inverse(isc.asDiagonal() * inner * isc.asDiagonal()) *
                        isc.asDiagonal();
  r.inverse = q * inner_inv * q.transpose();
  return r;
}

// Per parameter: 1 when a dropped direction of the covariance reaches it.
// The directions are mapped back through Z and weighed in the units of the
// equilibrated matrix, so a share below kInvolved is rounding.
constexpr double kInvolved = 1e-6;

std::vector<char> involved_parameters(const Mat& z, const Mat& m, const Mat& null_scaled) {
  const int n = static_cast<int>(z.rows());
  std::vector<char> out(static_cast<size_t>(n), 0);
  if (null_scaled.cols() == 0) return out;
  const Mat zm = z.transpose() * m * z;
  const Vec sc = nlo_equilibration(zm);
  const Vec dm = nlo_equilibration(m).cwiseInverse();
  for (int k = 0; k < null_scaled.cols(); ++k) {
    Vec u = (z * sc.cwiseProduct(null_scaled.col(k))).cwiseProduct(dm);
    const double norm = u.norm();
    if (!(norm > 0)) continue;
    u /= norm;
    for (int i = 0; i < n; ++i)
      if (u[i] * u[i] > kInvolved) out[static_cast<size_t>(i)] = 1;
  }
  return out;
}

// Per parameter: 1 when it is free but the matrix has no information on it
// at all (a zero row), so no standard error exists. With every parameter
// held (Z has no column) none is free.
std::vector<char> inestimable_parameters(const Mat& z, const Mat& m) {
  const int n = static_cast<int>(z.rows());
  std::vector<char> out(static_cast<size_t>(n), 0);
  if (z.cols() == 0) return out;
  for (int i = 0; i < n; ++i)
    if (z.row(i).cwiseAbs().maxCoeff() > 0 && m.row(i).cwiseAbs().maxCoeff() == 0) out[static_cast<size_t>(i)] = 1;
  return out;
}

// A row of the orthonormal basis Z at most this large is rounding: the
// active set leaves that parameter no freedom.
constexpr double kHeldRow = 1e-10;

int32_t bound_status_of(const NloEngine& e, int i) {
  return i < static_cast<int>(e.bound_status.size()) ? e.bound_status[static_cast<size_t>(i)] : -1;
}

// Per parameter: 1 when it sits on a bound of the active set or the active
// rows pin it (its row of Z is zero).
std::vector<char> held_parameters(const NloEngine& e, const Mat& z) {
  const int n = static_cast<int>(z.rows());
  std::vector<char> out(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    const bool pinned = e.null_columns >= 0 && (z.cols() == 0 || z.row(i).cwiseAbs().maxCoeff() <= kHeldRow);
    out[static_cast<size_t>(i)] = bound_status_of(e, i) >= 0 || pinned ? 1 : 0;
  }
  return out;
}

std::string joined_names(const NloEngine& e, const std::vector<char>& which) {
  std::string names;
  for (size_t i = 0; i < which.size(); ++i) {
    if (!which[i]) continue;
    if (!names.empty()) names += ", ";
    names += nlo_param_label(e, static_cast<int>(i));
  }
  return names;
}

// One warning naming the parameters a dropped direction involves.
void report_singular(const NloEngine& e, const std::vector<char>& involved) {
  const std::string names = joined_names(e, involved);
  if (!names.empty()) nlo_host_message(e.bridge, kProcedureCatalogue, kMsgCovarianceSingular, names);
}

// One note naming the parameters that ended at a bound or that restrictions
// pin. A value fixed on purpose (lower equal to upper, or a dependent design
// column, which has its own note) is held by the set-up and not listed.
void report_held(const NloEngine& e, const std::vector<char>& held) {
  std::vector<char> listed(held.size(), 0);
  for (size_t i = 0; i < held.size(); ++i) listed[i] = held[i] && bound_status_of(e, static_cast<int>(i)) != 2;
  const std::string names = joined_names(e, listed);
  if (!names.empty()) nlo_host_message(e.bridge, kProcedureCatalogue, kMsgHeldParameters, names);
}

void pack(const Mat& v, double* packed) {
  int64_t k = 0;
  for (int i = 0; i < v.rows(); ++i)
    for (int j = 0; j <= i; ++j) packed[k++] = v(i, j);
}

// The objective, gradient and Hessian at the start vector: the ones the
// run confirmed its end point with when the vector still holds that point,
// else evaluated; false when they cannot be formed.
bool point_hessian(NloEngine& e, NloEvaluator& ev, const Vec& x, bool with_hessian, double& f, Vec& g, Mat& h) {
  const int n = static_cast<int>(x.size());
  if (!e.final_hessian.empty() && e.final_point.size() == static_cast<size_t>(n) &&
      std::equal(e.final_point.begin(), e.final_point.end(), x.data())) {
    f = e.final_objective;
    g = Eigen::Map<const Vec>(e.final_gradient.data(), n);
    h = nlo_unpack(e.final_hessian.data(), n);
    return true;
  }
  return ev.value_gradient(x, f, g) && (!with_hessian || ev.hessian(x, g, h));
}

}  // namespace

int32_t nlo_request_hessian(NloEngine& e) {
  NloOptions& o = *e.bridge->options;
  NloSettings s = nlo_settings_from(o, e.technique);
  NloEvaluator ev(e, s);
  const int n = ev.n();
  Vec x = Eigen::Map<const Vec>(o.start, n), g;
  double f;
  Mat h;
  if (!point_hessian(e, ev, x, true, f, g, h)) return 1;
  pack(h, e.packed.data());
  ev.publish(x, f, g);
  return 0;
}

int32_t nlo_request_covariance(NloEngine& e) {
  NloOptions& o = *e.bridge->options;
  const int32_t kind = e.covariance.covariance_kind;
  if (kind != NLO_COV_SANDWICH && kind != NLO_COV_HESSIAN && kind != NLO_COV_OUTER_PRODUCT) return 1;
  if (e.covariance.setting_48 != 0) return 1;  // only the unscaled form exists
  NloSettings s = nlo_settings_from(o, e.technique);
  NloEvaluator ev(e, s);
  const int n = ev.n();
  const Vec x = Eigen::Map<const Vec>(o.start, n);
  if (e.cov_kind == kind && e.cov_point.size() == static_cast<size_t>(n) &&
      std::equal(e.cov_point.begin(), e.cov_point.end(), o.start)) {
    std::copy(e.cov_packed.begin(), e.cov_packed.end(), e.packed.begin());
    std::copy(e.cov_std_errors.begin(), e.cov_std_errors.end(), e.std_errors.begin());
    return 0;
  }
  Vec g;
  double f;
  Mat h, cross;
  if (!point_hessian(e, ev, x, kind != NLO_COV_OUTER_PRODUCT, f, g, h)) return 1;
  if (kind != NLO_COV_HESSIAN) {
    if (e.callbacks.crossproduct == nullptr || e.callbacks.crossproduct(e.bridge) != 0) return 1;
    cross = nlo_unpack(e.packed.data(), n);
    if (!cross.allFinite()) return 1;
  }
  ev.publish(x, f, g);
  const Mat z = null_basis(e, n);
  const double vsingular = nlo_vsingular(o);
  const double fuzz = nlo_given(o.cov_fuzz) && o.cov_fuzz >= 0 ? o.cov_fuzz : 0;
  const Mat m = kind == NLO_COV_OUTER_PRODUCT ? cross : h;
  const PseudoInverse pinv = pseudo_inverse(z.transpose() * m * z, vsingular, fuzz);
  const Mat& p = pinv.inverse;
  Mat v = kind == NLO_COV_SANDWICH ? Mat(z * p * (z.transpose() * cross * z) * p * z.transpose()) : Mat(z * p * z.transpose());
  v = 0.5 * (v + v.transpose()).eval();
  if (!v.allFinite()) return 1;
  pack(v, e.packed.data());
  const std::vector<char> involved = involved_parameters(z, m, pinv.null_dirs);
  e.cov_inestimable = inestimable_parameters(z, m);
  e.cov_held = held_parameters(e, z);
  for (int i = 0; i < n; ++i) {
    const bool held = e.cov_held[static_cast<size_t>(i)] != 0;
    const bool lost = e.cov_inestimable[static_cast<size_t>(i)] != 0;
    e.std_errors[static_cast<size_t>(i)] = held || lost ? NAN : std::sqrt(std::max(v(i, i), 0.0));
  }
  report_singular(e, involved);
  report_held(e, e.cov_held);
  e.cov_point.assign(o.start, o.start + n);
  e.cov_kind = kind;
  e.cov_packed = e.packed;
  e.cov_std_errors = e.std_errors;
  // The multipliers' covariance (A M+ A')+ over the active set, for the
  // active-constraint table.
  if (e.covariance.setting_61 && !e.multiplier_kind.empty()) {
    const int k = static_cast<int>(e.multiplier_kind.size());
    const Mat a = Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
        e.active_normals.data(), k, n);
    const Mat mp = pseudo_inverse(m, vsingular, fuzz).inverse;
    const Vec d = pseudo_inverse(a * mp * a.transpose(), vsingular, fuzz).inverse.diagonal();
    e.multiplier_variance.assign(d.data(), d.data() + k);
  } else {
    e.multiplier_variance.clear();
  }
  return 0;
}

int32_t nlo_request_active_rows(NloEngine& e) {
  if (e.row_count == 0) return 2;
  int32_t count = 0;
  for (size_t i = 0; i < e.row_position.size() && i < e.active_index.size(); ++i) {
    e.active_index[i] = e.row_position[i];
    if (e.row_position[i] >= 0) ++count;
  }
  e.iteration.active_count = count;
  return 0;
}

int32_t nlo_request_active_bounds(NloEngine& e) {
  if (!e.had_bounds) return 8;
  int32_t count = 0;
  for (size_t i = 0; i < e.bound_status.size() && i < e.active_index.size(); ++i) {
    e.active_index[i] = e.bound_status[i];
    if (e.bound_status[i] >= 0) ++count;
  }
  e.iteration.active_count = count;
  return 0;
}
