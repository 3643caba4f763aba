// num_exp over an array, four lanes at a time where the CPU has AVX
// (num_exp_avx.h) and eight where it has AVX-512F (the same steps on wider
// registers); a lane outside the vector form's range goes through num_exp,
// so the bits never depend on the path.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "num/num_exp_avx.h"
#include "num/num_exp_avx512.h"
#include "num/num_expow.h"
#include "num/num_lanes.h"

namespace {

double guarded(double x) { return x < kNumLogDblMax ? num_exp(x) : 0.0; }

__attribute__((target("avx"))) int64_t exp_lanes_avx(const double* x, double* out, int64_t n) {
  int64_t bad = 0;
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d v = _mm256_loadu_pd(x + i);
    if (_mm256_movemask_pd(num_exp_avx_in_range(v)) != 0xF) {
      for (int64_t k = i; k < i + 4; ++k) {
        bad += x[k] < kNumLogDblMax ? 0 : 1;
        out[k] = guarded(x[k]);
      }
      continue;
    }
    _mm256_storeu_pd(out + i, num_exp_avx(v));
  }
  for (; i < n; ++i) {
    bad += x[i] < kNumLogDblMax ? 0 : 1;
    out[i] = guarded(x[i]);
  }
  return bad;
}

// GCC 12's AVX-512 headers start some results from an undefined register,
// which -Wmaybe-uninitialized reports inside the header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

__attribute__((target("avx512f"))) int64_t exp_lanes_avx512(const double* x, double* out, int64_t n) {
  const __m512d sign = _mm512_set1_pd(-0.0);
  int64_t bad = 0;
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512d v = _mm512_loadu_pd(x + i);
    const __m512d av = _mm512_castsi512_pd(_mm512_andnot_si512(_mm512_castpd_si512(sign), _mm512_castpd_si512(v)));
    const __mmask8 in = _mm512_cmp_pd_mask(av, _mm512_set1_pd(kNumExpLaneHigh), _CMP_LE_OQ) &
                        _mm512_cmp_pd_mask(av, _mm512_set1_pd(kNumExpLaneLow), _CMP_GE_OQ);
    if (in != 0xFF) {
      for (int64_t k = i; k < i + 8; ++k) {
        bad += x[k] < kNumLogDblMax ? 0 : 1;
        out[k] = guarded(x[k]);
      }
      continue;
    }
    _mm512_storeu_pd(out + i, num_exp_avx512(v));
  }
  return bad + exp_lanes_avx(x + i, out + i, n - i);
}

#pragma GCC diagnostic pop

}  // namespace

int64_t num_exp_lanes(const double* x, double* out, int64_t n) {
  if (num_lanes.exp == kLanesAvx512) return exp_lanes_avx512(x, out, n);
  if (num_lanes.exp == kLanesAvx) return exp_lanes_avx(x, out, n);
  int64_t bad = 0;
  for (int64_t i = 0; i < n; ++i) {
    bad += x[i] < kNumLogDblMax ? 0 : 1;
    out[i] = guarded(x[i]);
  }
  return bad;
}
