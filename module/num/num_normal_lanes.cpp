// The normal quantile over an array (see num_normal.h). The vector path
// repeats the central rational form of num_normal_quantile step by step:
// the same products and sums in the same nesting, IEEE division and square
// root, no fused multiply-add, so each lane rounds as the scalar code.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "num/num_normal.h"
#include "num/num_lanes.h"

namespace {

// The central form holds for p in [kCentralLow, 1) with min(p, 1 - p) above
// kTailCut; the scalar routine takes every other p elsewhere.
constexpr double kCentralLow = 1e-16;
constexpr double kTailCut = 0.01;
constexpr double kCentre = 1.1774100225154747;

// Numerator and denominator coefficients, constant term first.
constexpr double kNum[8] = {1.4756646266356057,  3.827787912267809,   3.926527220876258,    2.0524292014826053,
                            0.5906175347671243,  0.09433047102597236, 0.007748014532123519, 0.00023850990628812184};
constexpr double kDen[8] = {1.0,                 2.757985744718407,   3.0193046324086072,   1.6853868285749263,
                            0.5155497927835685,  0.08675117268832777, 0.007472090148248392, 0.00023846672191006805};

__attribute__((target("avx"))) __m256d horner(const double* c, __m256d t) {
  __m256d h = _mm256_set1_pd(c[7]);
  for (int32_t i = 6; i >= 0; --i) h = _mm256_add_pd(_mm256_set1_pd(c[i]), _mm256_mul_pd(t, h));
  return h;
}

__attribute__((target("avx"))) void quantile_lanes_avx(const double* p, double* z, int64_t n) {
  int64_t i = 0;
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d one = _mm256_set1_pd(1.0);
  for (; i + 4 <= n; i += 4) {
    const __m256d v = _mm256_loadu_pd(p + i);
    const __m256d upper = _mm256_cmp_pd(v, half, _CMP_GT_OQ);
    const __m256d q = _mm256_blendv_pd(v, _mm256_sub_pd(one, v), upper);
    // A NaN fails every test and goes the scalar way.
    const __m256d in = _mm256_and_pd(
        _mm256_and_pd(_mm256_cmp_pd(v, _mm256_set1_pd(kCentralLow), _CMP_GE_OQ), _mm256_cmp_pd(v, one, _CMP_LT_OQ)),
        _mm256_cmp_pd(q, _mm256_set1_pd(kTailCut), _CMP_GT_OQ));
    if (_mm256_movemask_pd(in) != 0xF) {
      for (int64_t k = i; k < i + 4; ++k) z[k] = num_normal_quantile(p[k]);
      continue;
    }
    alignas(32) double lq[4];
    _mm256_store_pd(lq, q);
    for (double& x : lq) x = std::log(x);
    const __m256d t = _mm256_sub_pd(_mm256_sqrt_pd(_mm256_mul_pd(_mm256_set1_pd(-2.0), _mm256_load_pd(lq))),
                                    _mm256_set1_pd(kCentre));
    const __m256d r = _mm256_div_pd(_mm256_mul_pd(t, horner(kNum, t)), horner(kDen, t));
    // The lower half flips the sign bit, as -z does (p = 0.5 gives -0).
    _mm256_storeu_pd(z + i, _mm256_blendv_pd(_mm256_xor_pd(r, _mm256_set1_pd(-0.0)), r, upper));
  }
  for (; i < n; ++i) z[i] = num_normal_quantile(p[i]);
}

}  // namespace

void num_normal_quantile_lanes(const double* p, double* z, int64_t n) {
  if (num_lanes.normal_quantile == kLanesAvx) {
    quantile_lanes_avx(p, z, n);
    return;
  }
  for (int64_t i = 0; i < n; ++i) z[i] = num_normal_quantile(p[i]);
}
