// Singular value decomposition (see num_svd.h). The zero threshold, the
// guards against vanishing divisors and the sign rule are part of the
// contract: the generalised inverse and its status string depend on them.
#include "num/num_svd.h"

#include <cmath>

#include "num/num_blas.h"
#include "num/num_kernels.h"

namespace {

// A value at or below this counts as zero (smallest normal double plus one ulp).
constexpr double kZero = 2.225073858507202e-308;
constexpr double kEpsilon = 1.110223024625157e-16;
constexpr int kMaxSweeps = 50;
// Vector elements at or below n times this are cleaned to 0.
constexpr double kCleanPerOrder = 1.110223024625157e-14;
// A column sum below this does not decide the sign; a pick must beat the
// previous one by more than it.
constexpr double kSignMargin = 1.053671212772351e-8;

double pythag(double a, double b) {
  const double aa = std::fabs(a);
  const double ab = std::fabs(b);
  if (ab > aa) {
    const double r = a / b;
    return ab * std::sqrt(r * r + 1.0);
  }
  if (aa > kZero) {
    const double r = b / a;
    return std::sqrt(r * r + 1.0) * aa;
  }
  return 0.0;
}

// The rotation taking (f, h) to (z, 0): returns z; c = 1, s = 0 when z
// counts as zero.
double rotation(double f, double h, double* c, double* s) {
  const double z = pythag(f, h);
  if (std::fabs(z) > kZero) {
    *c = f / z;
    *s = h / z;
  } else {
    *c = 1.0;
    *s = 0.0;
  }
  return z;
}

// Householder vector of the count elements x[k·stride]: divides them by
// scale, returns g (−√s for a leading element f ≥ 0, else +√s, s the sum of
// squares), stores h = f·g − s and replaces the leading element by f − g.
double reflect(double* x, int64_t stride, int32_t count, double scale, double* h) {
  double s = 0.0;
  for (int64_t k = 0; k < count; ++k) {
    x[k * stride] /= scale;
    s += x[k * stride] * x[k * stride];
  }
  const double f = x[0];
  const double g = f >= 0.0 ? -std::sqrt(s) : std::sqrt(s);
  *h = f * g - s;
  x[0] = f - g;
  return g;
}

// x / y, then / g, with the guards of the accumulation steps.
double guarded_quotient(double x, double y, double g) {
  if (std::fabs(y) > kZero) return (x / y) / g;
  if (std::fabs(g * y) > kZero) return x / (g * y);
  return 0.0;
}

void swap_columns(double* a, int64_t rows, int64_t cols, int64_t p, int64_t q) {
  for (int64_t r = 0; r < rows; ++r) {
    const double t = a[r * cols + p];
    a[r * cols + p] = a[r * cols + q];
    a[r * cols + q] = t;
  }
}

// Cleans column k of a (rows × cols) and returns its sum.
double clean_column(double* a, int64_t rows, int64_t cols, int64_t k, double z0) {
  double sum = 0.0;
  for (int64_t r = 0; r < rows; ++r) {
    double& x = a[r * cols + k];
    if (std::fabs(x) <= z0) x = 0.0;
    sum += x;
  }
  return sum;
}

// Updates the pick with column k of a: an element replaces it only when its
// magnitude exceeds the pick's by more than the margin.
void pick_in_column(const double* a, int64_t rows, int64_t cols, int64_t k, double& pick) {
  for (int64_t r = 0; r < rows; ++r) {
    const double x = a[r * cols + k];
    if (std::fabs(x) - std::fabs(pick) > kSignMargin) pick = x;
  }
}

}  // namespace

double num_svd_bidiag(int32_t m, int32_t n, double* a, double* v, double* w, double* rv1) {
  const int64_t cols = n;
  auto A = [&](int64_t i, int64_t j) -> double& { return a[i * cols + j]; };
  auto V = [&](int64_t i, int64_t j) -> double& { return v[i * cols + j]; };
  double g = 0.0, scale = 0.0, anorm = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t l = i + 1;
    rv1[i] = scale * g;
    g = 0.0;
    // Column step: annihilate column i below the diagonal.
    scale = i < m ? num_dasum(&A(i, i), n, m - i) : 0.0;
    if (std::fabs(scale) <= kZero) {
      g = 0.0;
      scale = 0.0;
    } else {
      double h = 0.0;
      g = reflect(&A(i, i), n, m - i, scale, &h);
      if (std::fabs(h) > kZero) {
        for (int32_t j = l; j < n; ++j) {
          const double sj = num_ddot_strided(&A(i, i), n, &A(i, j), n, m - i);
          num_daxpy_strided(&A(i, j), n, &A(i, i), n, m - i, sj / h);
        }
      }
    }
    for (int32_t k = i; k < m; ++k) A(k, i) *= scale;
    w[i] = scale * g;
    // Row step: annihilate row i right of the superdiagonal.
    if (i < m && l < n) {
      scale = 0.0;
      for (int32_t k = l; k < n; ++k) scale += std::fabs(A(i, k));
      if (std::fabs(scale) <= kZero) {
        g = 0.0;
        scale = 0.0;
      } else {
        double h = 0.0;
        g = reflect(&A(i, l), 1, n - l, scale, &h);
        if (std::fabs(h) > kZero) {
          for (int32_t k = l; k < n; ++k) rv1[k] = A(i, k) / h;
          for (int32_t j = l; j < m; ++j) {
            const double sj = num_dot(&A(j, l), &A(i, l), n - l);
            num_daxpy(&A(j, l), rv1 + l, n - l, sj);
          }
        }
        for (int32_t k = l; k < n; ++k) A(i, k) *= scale;
      }
    } else {
      g = 0.0;
      scale = 0.0;
    }
    const double term = std::fabs(w[i]) + std::fabs(rv1[i]);
    if (term > anorm) anorm = term;
  }

  const int32_t mn = m < n ? m : n;
  // Right-hand transformations into V.
  for (int32_t i = n - 1; i >= 0; --i) {
    const int32_t l = i + 1;
    const double gi = l < n ? rv1[l] : 0.0;
    if (i < mn && std::fabs(gi) > kZero) {
      const double f = A(i, l);
      for (int32_t j = l; j < n; ++j) V(j, i) = guarded_quotient(A(i, j), f, gi);
      for (int32_t j = l; j < n; ++j) {
        double s = 0.0;
        for (int32_t k = l; k < n; ++k) s += A(i, k) * V(k, j);
        for (int32_t k = l; k < n; ++k) V(k, j) += s * V(k, i);
      }
    }
    for (int32_t j = l; j < n; ++j) V(i, j) = V(j, i) = 0.0;
    V(i, i) = 1.0;
  }
  // Left-hand transformations into A.
  for (int32_t i = mn - 1; i >= 0; --i) {
    const int32_t l = i + 1;
    const double gi = w[i];
    for (int32_t j = l; j < n; ++j) A(i, j) = 0.0;
    if (std::fabs(gi) > kZero) {
      for (int32_t j = l; j < mn; ++j) {
        const double s = num_ddot_strided(&A(l, i), n, &A(l, j), n, m - l);
        const double f = guarded_quotient(s, A(i, i), gi);
        num_daxpy_strided(&A(i, j), n, &A(i, i), n, m - i, f);
      }
      for (int32_t j = i; j < m; ++j) A(j, i) /= gi;
    } else {
      for (int32_t j = i; j < m; ++j) A(j, i) = 0.0;
    }
    A(i, i) += 1.0;
  }
  return anorm;
}

int32_t num_svd_qr(int32_t m, int32_t n, double* a, double* v, double* w, double* rv1, double anorm) {
  const int64_t cols = n;
  const double tol = static_cast<double>(m > n ? m : n) * kEpsilon * anorm;
  auto negligible = [tol](double x) { return std::fabs(x) <= tol; };
  for (int32_t k = n - 1; k >= 0; --k) {
    for (int sweeps = 0;; ++sweeps) {
      int32_t l = k;
      bool cancel = false;
      for (; l >= 0; --l) {
        if (l == 0 || negligible(rv1[l])) break;
        if (negligible(w[l - 1])) {
          cancel = true;
          break;
        }
      }
      if (cancel) {
        const int32_t nm = l - 1;
        double c = 0.0, s = 1.0;
        for (int32_t i = l; i <= k; ++i) {
          const double f = s * rv1[i];
          rv1[i] = c * rv1[i];
          if (negligible(f)) break;
          const double h = pythag(f, w[i]);
          if (h == 0.0) return -(k + 1);
          c = w[i] / h;
          s = -f / h;
          w[i] = h;
          num_rot(a + nm, n, a + i, n, m, c, s);
        }
      }
      double z = w[k];
      if (l == k) {
        if (z < 0.0) {
          w[k] = -z;
          for (int64_t r = 0; r < n; ++r) v[r * cols + k] = -v[r * cols + k];
        }
        break;
      }
      if (sweeps >= kMaxSweeps) return -(k + 1);
      // Shift from the trailing 2 × 2 block.
      double x = w[l];
      double y = w[k - 1];
      double g = rv1[k - 1];
      double h = rv1[k];
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      double shifted;
      if (std::fabs(f) <= 1.0)
        shifted = f >= 0.0 ? f + std::sqrt(f * f + 1.0) : f - std::sqrt(f * f + 1.0);
      else
        shifted = f + f * std::sqrt(1.0 / (f * f) + 1.0);
      f = ((x - z) * (x + z) + h * (y / shifted - h)) / x;
      // One QR sweep.
      double c = 1.0, s = 1.0;
      for (int32_t j = l; j < k; ++j) {
        const int32_t i = j + 1;
        g = rv1[i];
        y = w[i];
        h = s * g;
        g = c * g;
        rv1[j] = z = rotation(f, h, &c, &s);
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y = y * c;
        num_rot(v + j, n, v + i, n, n, c, s);
        w[j] = z = rotation(f, h, &c, &s);
        f = c * g + s * y;
        x = c * y - s * g;
        num_rot(a + j, n, a + i, n, m, c, s);
      }
      rv1[l] = 0.0;
      rv1[k] = f;
      w[k] = x;
    }
  }
  return std::sqrt(tol) < num_idamax_abs(rv1, n) ? 1 : 0;
}

void num_svd_normalise(int32_t m, int32_t n, double* a, double* v, double* w) {
  const double z0 = static_cast<double>(n) * kCleanPerOrder;
  for (int32_t k = 0; k < n; ++k) {
    double sum = clean_column(a, m, n, k, z0) + clean_column(v, n, n, k, z0);
    if (std::fabs(sum) < kSignMargin) {
      double pick = 0.0;
      pick_in_column(a, m, n, k, pick);
      pick_in_column(v, n, n, k, pick);
      sum = pick;
    }
    if (sum < 0.0) {
      for (int64_t r = 0; r < m; ++r) a[r * n + k] = -a[r * n + k];
      for (int64_t r = 0; r < n; ++r) v[r * n + k] = -v[r * n + k];
    }
  }
  // Selection sort, largest first; equal values keep their order.
  for (int32_t p = 0; p + 1 < n; ++p) {
    int32_t best = -1;
    double top = w[p];
    for (int32_t q = p + 1; q < n; ++q) {
      if (w[q] > top) {
        top = w[q];
        best = q;
      }
    }
    if (best < 0) continue;
    w[best] = w[p];
    w[p] = top;
    swap_columns(a, m, n, p, best);
    swap_columns(v, n, n, p, best);
  }
}

int32_t num_svd(int32_t m, int32_t n, double* a, double* v, double* w, double* work) {
  const double anorm = num_svd_bidiag(m, n, a, v, w, work);
  const int32_t rc = num_svd_qr(m, n, a, v, w, work, anorm);
  if (rc != 0) return rc;
  num_svd_normalise(m, n, a, v, w);
  return 0;
}
