// The requests bridge_request serves. Each leaves the current point, the
// start vector and NloPoint as the run left them. The covariance lives in
// the null space Z of the active set the run ended with: parameters held by
// a bound or fixed get zero rows, rows of the set cut the rank.
#include "nlo_requests.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>

#include "nlo_eval.h"
#include "nlo_settings.h"

namespace {

Mat null_basis(const NloEngine& e, int n) {
  if (e.null_columns < 0) return Mat::Identity(n, n);
  return Eigen::Map<const Mat>(e.null_basis.data(), n, e.null_columns);
}

// Pseudo-inverse of a symmetric matrix: eigenvalues at most VSINGULAR
// times the largest, or at most COVFUZZ, count as zero.
Mat pseudo_inverse(const Mat& m, double vsingular, double fuzz) {
  if (m.rows() == 0) return m;
  Eigen::SelfAdjointEigenSolver<Mat> eig(0.5 * (m + m.transpose()));
  const Vec& lam = eig.eigenvalues();
  const double top = lam.cwiseAbs().maxCoeff();
  Vec inv = Vec::Zero(lam.size());
  for (int i = 0; i < lam.size(); ++i)
    if (std::fabs(lam[i]) > vsingular * top && std::fabs(lam[i]) > fuzz) inv[i] = 1.0 / lam[i];
  return eig.eigenvectors() * inv.asDiagonal() * eig.eigenvectors().transpose();
}

void pack(const Mat& v, double* packed) {
  int64_t k = 0;
  for (int i = 0; i < v.rows(); ++i)
    for (int j = 0; j <= i; ++j) packed[k++] = v(i, j);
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
  if (!ev.value_gradient(x, f, g) || !ev.hessian(x, g, h)) return 1;
  pack(h, e.packed.data());
  ev.publish(x, f, g);
  return 0;
}

int32_t nlo_request_covariance(NloEngine& e) {
  NloOptions& o = *e.bridge->options;
  const int32_t kind = e.covariance.covariance_kind;
  if (kind != 1 && kind != 2 && kind != 5) return 1;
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
  if (!ev.value_gradient(x, f, g)) return 1;
  Mat h, cross;
  if (kind != 5 && !ev.hessian(x, g, h)) return 1;
  if (kind != 2) {
    if (e.callbacks.crossproduct == nullptr || e.callbacks.crossproduct(e.bridge) != 0) return 1;
    cross = nlo_unpack(e.packed.data(), n);
    if (!cross.allFinite()) return 1;
  }
  ev.publish(x, f, g);
  const Mat z = null_basis(e, n);
  const double vsingular = nlo_given(o.vsingular) && o.vsingular >= 0 ? o.vsingular : 1e-8;
  const double fuzz = nlo_given(o.cov_fuzz) && o.cov_fuzz >= 0 ? o.cov_fuzz : 0;
  const Mat m = kind == 5 ? cross : h;
  const Mat p = pseudo_inverse(z.transpose() * m * z, vsingular, fuzz);
  Mat v = kind == 1 ? Mat(z * p * (z.transpose() * cross * z) * p * z.transpose()) : Mat(z * p * z.transpose());
  v = 0.5 * (v + v.transpose()).eval();
  if (!v.allFinite()) return 1;
  pack(v, e.packed.data());
  for (int i = 0; i < n; ++i) {
    const bool fixed = i < static_cast<int>(e.bound_status.size()) && e.bound_status[static_cast<size_t>(i)] == 2;
    e.std_errors[static_cast<size_t>(i)] = fixed ? NAN : std::sqrt(std::max(v(i, i), 0.0));
  }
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
    const Mat mp = pseudo_inverse(m, vsingular, fuzz);
    const Vec d = pseudo_inverse(a * mp * a.transpose(), vsingular, fuzz).diagonal();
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
