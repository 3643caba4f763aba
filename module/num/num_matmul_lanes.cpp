// The dense product num_matmul four and eight columns at a time, for the
// CPUs whose word has the AVX or the AVX-512F bit: each element is the sum
// over j, in order from 0, of a(i, j)·b(j, k), as the generic loop forms
// it, so every variant gives the same bits, then times the row's scale
// where one is given; a row's last columns are a masked block.
#include <immintrin.h>

#include <cstdint>

#include "num/num_kernels.h"

__attribute__((target("avx"))) void num_matmul_avx(double* c_out, const double* a, const double* b, int32_t r,
                                                   int32_t m, int32_t c, const double* s) {
  const __m256d lane = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
  for (int64_t i = 0; i < r; ++i) {
    const double* ai = a + i * m;
    for (int32_t k = 0; k < c; k += 4) {
      const __m256i mask =
          _mm256_castpd_si256(_mm256_cmp_pd(lane, _mm256_set1_pd(static_cast<double>(c - k)), _CMP_LT_OQ));
      __m256d sum = _mm256_setzero_pd();
      for (int64_t j = 0; j < m; ++j)
        sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(ai[j]), _mm256_maskload_pd(b + j * c + k, mask)));
      if (s) sum = _mm256_mul_pd(_mm256_set1_pd(s[i]), sum);
      _mm256_maskstore_pd(c_out + i * c + k, mask, sum);
    }
  }
}

// GCC 12's AVX-512 headers start some results from an undefined register,
// which -Wmaybe-uninitialized reports inside the header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

__attribute__((target("avx512f"))) void num_matmul_avx512(double* c_out, const double* a, const double* b,
                                                          int32_t r, int32_t m, int32_t c, const double* s) {
  for (int64_t i = 0; i < r; ++i) {
    const double* ai = a + i * m;
    for (int32_t k = 0; k < c; k += 8) {
      const __mmask8 lanes = c - k >= 8 ? 0xFF : static_cast<__mmask8>((1u << (c - k)) - 1);
      __m512d sum = _mm512_setzero_pd();
      for (int64_t j = 0; j < m; ++j)
        sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_set1_pd(ai[j]), _mm512_maskz_loadu_pd(lanes, b + j * c + k)));
      if (s) sum = _mm512_mul_pd(_mm512_set1_pd(s[i]), sum);
      _mm512_mask_storeu_pd(c_out + i * c + k, lanes, sum);
    }
  }
}

#pragma GCC diagnostic pop
