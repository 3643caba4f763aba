// num_guarded_exp over an array, eight lanes at a time where the CPU has
// AVX-512F and four where it has AVX: the logit likelihoods' exponentials
// of a set, of the nodes of a set or of a nest. A block takes the vector
// form (num_exp_avx.h, num_exp_avx512.h) when every lane lies within 700 in
// size, a lane below the tiny-argument cut entering as 0, whose vector
// result is num_exp's 1 exactly; a block that meets a guard (beyond 700, a
// limit, a NaN) is redone lane by lane on the scalar routine, so the bits
// never depend on the path and nothing raises that the scalar routine would
// not. The last lanes of an array are a masked block: a set's five
// exponentials are one block, not a block and a scalar call.
#include <immintrin.h>

#include <cstdint>

#include "num/num_exp_avx.h"
#include "num/num_exp_avx512.h"
#include "num/num_lanes.h"
#include "num/num_limits.h"

namespace {

void guarded_scalar(const double* x, double* out, int64_t n) {
  for (int64_t i = 0; i < n; ++i) out[i] = num_guarded_exp(x[i]);
}

__attribute__((target("avx"))) void guarded_lanes_avx(const double* x, double* out, int64_t n) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, num_guarded_exp_avx(_mm256_loadu_pd(x + i)));
  const int64_t rest = n - i;
  if (rest <= 0) return;
  // The last one to three lanes by a masked load and store: the lanes left
  // out read as 0, which the vector form admits and whose result is dropped.
  const __m256i mask = _mm256_castpd_si256(
      _mm256_cmp_pd(_mm256_set_pd(3.0, 2.0, 1.0, 0.0), _mm256_set1_pd(static_cast<double>(rest)), _CMP_LT_OQ));
  _mm256_maskstore_pd(out + i, mask, num_guarded_exp_avx(_mm256_maskload_pd(x + i, mask)));
}

// GCC 12's AVX-512 headers start some results from an undefined register,
// which -Wmaybe-uninitialized reports inside the header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The same on eight lanes, the last one to eight by a mask (the lanes left
// out read as 0, which the vector form admits).
__attribute__((target("avx512f"))) void guarded_lanes_avx512(const double* x, double* out, int64_t n) {
  for (int64_t i = 0; i < n; i += 8) {
    const __mmask8 lanes = n - i >= 8 ? 0xFF : static_cast<__mmask8>((1u << (n - i)) - 1);
    _mm512_mask_storeu_pd(out + i, lanes, num_guarded_exp_avx512(_mm512_maskz_loadu_pd(lanes, x + i)));
  }
}

#pragma GCC diagnostic pop

}  // namespace

void num_guarded_exp_lanes(const double* x, double* out, int64_t n) {
  if (num_lanes.exp == kLanesAvx512) guarded_lanes_avx512(x, out, n);
  else if (num_lanes.exp == kLanesAvx) guarded_lanes_avx(x, out, n);
  else guarded_scalar(x, out, n);
}
