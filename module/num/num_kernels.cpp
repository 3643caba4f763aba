// Generic forms of the vector and packed-matrix kernels (see num_kernels.h);
// the AVX variant of the packed row product is in num_packed_avx.cpp.
#include "num/num_kernels.h"

#include <emmintrin.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "host/rt_array.h"
#include "num/num_blas.h"
#include "num/num_blas_inner.h"
#include "num/num_lanes.h"

namespace {

bool is_missing(double v) { return (std::bit_cast<uint64_t>(v) >> 48) == 0xFFFF; }

}  // namespace

void num_fill(double value, double* a, int32_t n) {
  for (int32_t i = 0; i < n; ++i) a[i] = value;
}

double num_dot(const double* x, const double* y, int64_t n) {
  double sum = 0.0;
  for (int64_t i = 0; i < n; ++i) sum += x[i] * y[i];
  return sum;
}

void num_axpy(double* y, const double* x, int64_t n, double a) {
  if (a == 0.0) return;
  for (int64_t i = 0; i < n; ++i) y[i] += a * x[i];
}

double num_dot_strided(const double* x, int64_t incx, const double* y, int64_t n) {
  double sum = 0.0;
  for (int64_t i = 0; i < n; ++i) sum += x[i * incx] * y[i];
  return sum;
}

double num_dot3(const double* x, const double* y, const double* z, int32_t n) {
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) sum += x[i] * y[i] * z[i];
  return sum;
}

double num_dot_div(int32_t n, const double* x, const double* y, const double* w) {
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) sum += (x[i] / w[i]) * y[i];
  return sum;
}

void num_axpy_div(int32_t mode, double* z, const double* a, const double* b, const double* w, int32_t n, double s) {
  if (mode == 1) {
    for (int32_t i = 0; i < n; ++i) z[i] = b[i] * s + a[i] / w[i];
  } else {
    for (int32_t i = 0; i < n; ++i) z[i] = (b[i] * s) / w[i] + a[i];
  }
}

void num_scale(double* y, const double* x, int32_t n, double s) {
  for (int32_t i = 0; i < n; ++i) y[i] = s * x[i];
}

void num_rot(double* x, int32_t incx, double* y, int32_t incy, int32_t n, double c, double s) {
  for (int64_t i = 0; i < n; ++i) {
    double& xi = x[i * incx];
    double& yi = y[i * incy];
    const double old_x = xi;
    xi = c * old_x + s * yi;
    yi = c * yi - s * old_x;
  }
}

double num_vec_min(const double* x, int32_t n) {
  if (n < 1) return num_missing();
  double m = x[0];
  for (int32_t i = 0; i < n; ++i) {
    if (std::isnan(x[i])) return x[i];
    if (!(m < x[i])) m = x[i];
  }
  return m;
}

double num_vec_max(const double* x, int32_t n) {
  if (n < 1) return num_missing();
  double m = x[0];
  for (int32_t i = 0; i < n; ++i) {
    if (std::isnan(x[i])) return x[i];
    if (!(m > x[i])) m = x[i];
  }
  return m;
}

int32_t num_any_nan(const double* x, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    if (x[i] != x[i]) return 1;
  }
  return 0;
}

bool num_all_finite(const double* x, int64_t n) {
  // By the exponent fields, without a branch per value: one more than the
  // field reaches the sign bit only from all ones. Two values to a register,
  // two registers at a time: a Hessian pass asks this of every set's rows.
  constexpr uint64_t kExponent = 0x7FFULL << 52;
  constexpr uint64_t kOne = 1ULL << 52;
  const __m128i exponent = _mm_set1_epi64x(static_cast<long long>(kExponent));
  const __m128i one = _mm_set1_epi64x(static_cast<long long>(kOne));
  auto raised = [&](int64_t i) {
    return _mm_add_epi64(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)), exponent), one);
  };
  __m128i any0 = _mm_setzero_si128(), any1 = _mm_setzero_si128();
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    any0 = _mm_or_si128(any0, raised(i));
    any1 = _mm_or_si128(any1, raised(i + 2));
  }
  uint64_t any = static_cast<uint64_t>(_mm_movemask_pd(_mm_castsi128_pd(_mm_or_si128(any0, any1))));
  for (; i < n; ++i) any |= ((std::bit_cast<uint64_t>(x[i]) & kExponent) + kOne) >> 63;
  return any == 0;
}

double num_safe_div(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return num_missing();
  const double aa = std::fabs(a);
  const double bb = std::fabs(b);
  if (aa <= DBL_MIN) return bb <= DBL_MIN ? num_missing() : 0.0;
  if (bb <= DBL_MIN) return num_missing();
  if (bb >= 1.0) return aa < bb * DBL_MIN ? 0.0 : a / b;
  return aa > bb * DBL_MAX ? num_missing() : a / b;
}

double num_ldexp(double x, int32_t n) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const int64_t field = static_cast<int64_t>((bits >> 52) & 0x7FF);
  // Zeros keep their sign, infinities and NaNs pass unchanged (a NaN must
  // never turn into a finite number), and subnormals have no implicit bit
  // for the field arithmetic to keep.
  if (x == 0.0 || field == 0x7FF) return x;
  if (field == 0) return std::ldexp(x, n);
  const int64_t e = field + n;
  if (e >= 2047) {
    volatile double big = DBL_MAX;
    const double inf = big * big;  // raises the overflow flag, as the product would
    return std::signbit(x) ? -inf : inf;
  }
  if (e < 0) return 0.0;
  // A field of exactly 0 is the subnormal range: round correctly there
  // instead of dropping the implicit bit.
  if (e == 0) return std::ldexp(x, n);
  return std::bit_cast<double>((bits & ~(0x7FFULL << 52)) | (static_cast<uint64_t>(e) << 52));
}

int32_t num_packed_add_vvt_inner(const double* v, int32_t n, double s, double* packed) {
  if (is_missing(s) || s == 0.0) return 0;
  // The flat path first: the rows of a data pass are mostly finite, and a
  // finite row needs no search for missing values.
  if (num_packed_add_vvt_finite(v, n, s, packed)) return 1;
  if (rt_any_missing(v, n)) return 0;
  if (num_lanes.packed != kLanesScalar) {
    num_packed_add_vvt_lanes(v, n, s, packed);
    return 1;
  }
  double* row = packed;
  for (int32_t i = 0; i < n; row += i + 1, ++i) {
    if (v[i] != 0.0 || std::isnan(v[i])) num_daxpy_into_inner(row, row, v, i + 1, s * v[i]);
  }
  return 1;
}

int32_t num_packed_add_vvt(const double* v, int32_t n, double s, double* packed) {
  // Rows of one or two elements are the axpy's unbracketed shortcuts.
  if (n < 3) return num_packed_add_vvt_inner(v, n, s, packed);
  num_fp_bracket_begin();
  const int32_t added = num_packed_add_vvt_inner(v, n, s, packed);
  num_fp_bracket_end();
  return added;
}

double num_packed_row_dot_generic(const double* row, int64_t i, const double* x, int64_t n) {
  if (n <= 0) return 0.0;
  const int64_t last = i < n - 1 ? i : n - 1;
  double sum = 0.0;
  for (int64_t j = 0; j <= last; ++j) sum += row[j] * x[j];
  const double* p = row + i;  // A(i, i); A(j, i) lies j elements past A(j - 1, i)
  for (int64_t j = i + 1; j < n; ++j) {
    p += j;
    sum += *p * x[j];
  }
  return sum;
}

double num_packed_row_dot(const double* row, int64_t i, const double* x, int64_t n) {
  if (num_lanes.row_dot == kLanesAvx) return num_packed_row_dot_avx(row, i, x, n);
  return num_packed_row_dot_generic(row, i, x, n);
}

double num_packed_rows_dot(const double* row_a, int32_t a, const double* row_b, int32_t b, int32_t n) {
  double sum = 0.0;
  const double* p = row_a;
  const double* q = row_b;
  for (int32_t j = 0; j < n; ++j) {
    // Along the stored row up to the diagonal, then down the column.
    const double pj = j <= a ? row_a[j] : *(p += j);
    const double qj = j <= b ? row_b[j] : *(q += j);
    if (j == a) p = row_a + a;
    if (j == b) q = row_b + b;
    sum += pj * qj;
  }
  return sum;
}

namespace {

int32_t matmul_dispatch(double* c_out, const double* a, const double* b, int32_t r, int32_t m, int32_t c,
                        const double* s) {
  if (r <= 0) return 0;
  if (num_lanes.packed == kLanesAvx512) {
    num_matmul_avx512(c_out, a, b, r, m, c, s);
    return r;
  }
  if (num_lanes.packed == kLanesAvx) {
    num_matmul_avx(c_out, a, b, r, m, c, s);
    return r;
  }
  for (int64_t i = 0; i < r; ++i) {
    for (int64_t k = 0; k < c; ++k) {
      double sum = 0.0;
      for (int64_t j = 0; j < m; ++j) sum += a[i * m + j] * b[j * c + k];
      c_out[i * c + k] = s ? s[i] * sum : sum;
    }
  }
  return r;
}

}  // namespace

int32_t num_matmul(double* c_out, const double* a, const double* b, int32_t r, int32_t m, int32_t c) {
  return matmul_dispatch(c_out, a, b, r, m, c, nullptr);
}

int32_t num_matmul_row_scaled(double* c_out, const double* a, const double* b, int32_t r, int32_t m, int32_t c,
                              const double* s) {
  return matmul_dispatch(c_out, a, b, r, m, c, s);
}

void num_packed_quadform(const double* packed, int32_t n, const double* x, int32_t k, double* out, double* work,
                         int32_t accumulate) {
  if (k <= 0) return;
  if (k == 1) {
    double q = 0.0;
    const double* row = packed;
    for (int32_t i = 0; i < n; row += i + 1, ++i) {
      double off = 0.0;
      for (int32_t j = 0; j < i; ++j) off += row[j] * x[j];
      q += x[i] * (2.0 * off + row[i] * x[i]);
    }
    out[0] = accumulate ? out[0] + q : q;
    return;
  }
  double* cell = out;
  for (int32_t i = 0; i < k; ++i) {
    const double* xi = x + static_cast<int64_t>(i) * n;
    const double* row = packed;
    for (int32_t r = 0; r < n; row += r + 1, ++r) work[r] = num_packed_row_dot(row, r, xi, n);
    for (int32_t j = 0; j <= i; ++j, ++cell) {
      const double v = num_dot(x + static_cast<int64_t>(j) * n, work, n);
      *cell = accumulate ? *cell + v : v;
    }
  }
}
