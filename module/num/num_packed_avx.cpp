// AVX variant of the packed row product, four products at a time. Compiled
// with a function target attribute, so the rest of the library stays generic;
// num_packed_row_dot calls it only when the host's CPU word has the AVX bit.
#include <immintrin.h>

#include "num/num_kernels.h"

__attribute__((target("avx"))) double num_packed_row_dot_avx(const double* row, int64_t i, const double* x,
                                                             int64_t n) {
  if (n <= 0) return 0.0;
  const int64_t count = (i < n - 1 ? i : n - 1) + 1;
  __m256d acc = _mm256_setzero_pd();
  int64_t j = 0;
  for (; j + 4 <= count; j += 4) {
    acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_loadu_pd(row + j), _mm256_loadu_pd(x + j)));
  }
  // The column part, A(j, i) for j > i, is strided: gather four by hand.
  const double* p = row + i;
  int64_t c = i + 1;
  for (; c + 4 <= n; c += 4) {
    const double a0 = *(p += c);
    const double a1 = *(p += c + 1);
    const double a2 = *(p += c + 2);
    const double a3 = *(p += c + 3);
    acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_set_pd(a3, a2, a1, a0), _mm256_loadu_pd(x + c)));
  }
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, acc);
  double sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  for (; j < count; ++j) sum += row[j] * x[j];
  for (; c < n; ++c) sum += *(p += c) * x[c];
  return sum;
}
