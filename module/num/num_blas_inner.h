// Unbracketed inner forms of the BLAS wrappers, for code that already runs
// inside one floating-point bracket (num_fp_bracket_begin/end around a
// whole pass): the same results and shortcuts as the bracketed entry points,
// without touching the control word per call. Short vectors, the common
// case of the likelihoods, run as inline loops in the BLAS's own order of
// summation (so the results are the reference BLAS's to the bit); longer
// ones go to the BLAS.
#pragma once
#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

extern "C" {
double ddot_(const int32_t* n, const double* x, const int32_t* incx, const double* y, const int32_t* incy);
void daxpy_(const int32_t* n, const double* a, const double* x, const int32_t* incx, double* y, const int32_t* incy);
double dasum_(const int32_t* n, const double* x, const int32_t* incx);
}

// Vectors up to this length run inline: the reference BLAS does the same
// arithmetic in the same order behind a call, so short vectors gain the
// call; longer ones are left to the BLAS, where a tuned one may do better.
// Measured with bench/num_blas_inline (reference BLAS, -O2, interleaved
// repetitions): inline ddot is 1.1 to 2.2 times as fast up to 64 elements
// at unit and non-unit stride, and from 128 on the BLAS is as fast or
// faster (0.8 to 0.93 of the inline time at unit stride); the unrolled
// inline daxpy is never slower below 512. 64 is where ddot, the most used
// form, stops gaining.
inline constexpr int32_t kNumInlineMax = 64;

// The first element a BLAS loop visits: a negative stride walks the vector
// from its far end.
inline int64_t num_blas_start(int32_t n, int32_t inc) {
  return inc < 0 ? -static_cast<int64_t>(n - 1) * inc : 0;
}

// z_i = x_i·a + y_i for i < n, four at a time in two SSE2 pairs with loads
// before stores, then a pair and an element: each element is its own
// product and sum, so the bits are an element-at-a-time loop's.
inline void num_axpy_pairs(double* z, const double* x, const double* y, int32_t n, double a) {
  const __m128d av = _mm_set1_pd(a);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128d x0 = _mm_loadu_pd(x + i), x1 = _mm_loadu_pd(x + i + 2);
    const __m128d y0 = _mm_loadu_pd(y + i), y1 = _mm_loadu_pd(y + i + 2);
    _mm_storeu_pd(z + i, _mm_add_pd(_mm_mul_pd(x0, av), y0));
    _mm_storeu_pd(z + i + 2, _mm_add_pd(_mm_mul_pd(x1, av), y1));
  }
  if (i + 2 <= n) {
    _mm_storeu_pd(z + i, _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(x + i), av), _mm_loadu_pd(y + i)));
    i += 2;
  }
  if (i < n) z[i] = x[i] * a + y[i];
}

// The inline loops themselves, at any length (n at least 1).
inline double num_ddot_loop(const double* x, int32_t incx, const double* y, int32_t incy, int32_t n) {
  double sum = 0.0;
  if (incx == 1 && incy == 1) {
    for (int32_t i = 0; i < n; ++i) sum += x[i] * y[i];
    return sum;
  }
  int64_t ix = num_blas_start(n, incx);
  int64_t iy = num_blas_start(n, incy);
  for (int32_t i = 0; i < n; ++i, ix += incx, iy += incy) sum += x[ix] * y[iy];
  return sum;
}

inline void num_daxpy_loop(double* y, int32_t incy, const double* x, int32_t incx, int32_t n, double a) {
  if (incx == 1 && incy == 1) {
    // Four at a time in two pairs, loads before stores: the plain loop,
    // which must allow y to overlap x, ran an element at a time and lost to
    // the BLAS from ten elements on. Each element is its own product and
    // sum, so the bits are the same.
    num_axpy_pairs(y, x, y, n, a);
    return;
  }
  int64_t ix = num_blas_start(n, incx);
  int64_t iy = num_blas_start(n, incy);
  for (int32_t i = 0; i < n; ++i, ix += incx, iy += incy) y[iy] = x[ix] * a + y[iy];
}

inline double num_ddot_strided_inner(const double* x, int32_t incx, const double* y, int32_t incy, int32_t n) {
  if (n < 1) return 0.0;
  if (n > kNumInlineMax) return ddot_(&n, x, &incx, y, &incy);
  return num_ddot_loop(x, incx, y, incy, n);
}

inline double num_ddot_inner(const double* x, const double* y, int32_t n) {
  return num_ddot_strided_inner(x, 1, y, 1, n);
}

// The BLAS sums nothing for a stride below 1.
inline double num_dasum_inner(const double* x, int32_t incx, int32_t n) {
  if (n < 1) return 0.0;
  if (n > kNumInlineMax) return dasum_(&n, x, &incx);
  if (incx < 1) return 0.0;
  double sum = 0.0;
  for (int64_t i = 0, ix = 0; i < n; ++i, ix += incx) sum += std::fabs(x[ix]);
  return sum;
}

inline void num_daxpy_strided_inner(double* y, int32_t incy, const double* x, int32_t incx, int32_t n, double a) {
  if (n < 1 || a == 0.0) return;
  if (n > kNumInlineMax) {
    daxpy_(&n, &a, x, &incx, y, &incy);
    return;
  }
  num_daxpy_loop(y, incy, x, incx, n, a);
}

inline void num_daxpy_inner(double* y, const double* x, int32_t n, double a) {
  num_daxpy_strided_inner(y, 1, x, 1, n, a);
}

inline void num_daxpy_into_inner(double* z, const double* y, const double* x, int32_t n, double a) {
  if (z == y) {
    num_daxpy_inner(z, x, n, a);
    return;
  }
  if (n < 1) return;
  if (a != 0.0 || std::isnan(a)) {
    num_axpy_pairs(z, x, y, n, a);
  } else {
    std::memcpy(z, y, static_cast<size_t>(n) * sizeof(double));
  }
}
