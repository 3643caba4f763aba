// The weighted sum of a block of rows into a vector, y ← y + Σ_j w_j·x_j,
// as the rows' axpys in order form it: each element gains x_ji·w_j, one
// row after the other, and a row of weight 0 is skipped, as the axpy skips
// it. The AVX-512F variant keeps y in two registers over the rows of a
// short vector instead of loading and storing it per row; each element's
// products and sums are the same, so are the bits.
#include <immintrin.h>

#include <cstdint>

#include "num/num_blas_inner.h"
#include "num/num_kernels.h"
#include "num/num_lanes.h"

namespace {

// Length up to which y stays in registers.
constexpr int32_t kRegisterLength = 16;

void rows_sum_generic(double* y, const double* const* rows, const double* w, int32_t k, int32_t n) {
  for (int32_t j = 0; j < k; ++j) num_daxpy_inner(y, rows[j], n, w[j]);
}

__attribute__((target("avx512f"))) void rows_sum_avx512(double* y, const double* const* rows, const double* w,
                                                        int32_t k, int32_t n) {
  const __mmask8 low = n >= 8 ? 0xFF : static_cast<__mmask8>((1u << n) - 1);
  const __mmask8 high = n > 8 ? static_cast<__mmask8>((1u << (n - 8)) - 1) : 0;
  __m512d y0 = _mm512_maskz_loadu_pd(low, y);
  __m512d y1 = _mm512_maskz_loadu_pd(high, y + 8);
  for (int32_t j = 0; j < k; ++j) {
    if (w[j] == 0.0) continue;
    const __m512d a = _mm512_set1_pd(w[j]);
    const double* x = rows[j];
    // Lanes past the vector are neither read nor multiplied.
    y0 = _mm512_maskz_add_pd(low, _mm512_maskz_mul_pd(low, _mm512_maskz_loadu_pd(low, x), a), y0);
    y1 = _mm512_maskz_add_pd(high, _mm512_maskz_mul_pd(high, _mm512_maskz_loadu_pd(high, x + 8), a), y1);
  }
  _mm512_mask_storeu_pd(y, low, y0);
  _mm512_mask_storeu_pd(y + 8, high, y1);
}

}  // namespace

void num_add_weighted_rows(double* y, const double* const* rows, const double* w, int32_t k, int32_t n) {
  if (k <= 0 || n <= 0) return;
  if (num_lanes.packed == kLanesAvx512 && n <= kRegisterLength) rows_sum_avx512(y, rows, w, k, n);
  else rows_sum_generic(y, rows, w, k, n);
}
