// num_normal_cdf and num_normal_quantile on four lanes under the AVX
// target, with the scalar routines' bits: the same constants through
// num_horner's order, the same operations in the same order, and the lanes
// outside the ranges where that holds (Phi: NaN or |x| / sqrt 2 above
// kNormCdfLaneEnd, where the exponential leaves its vector range; the
// quantile: p below kQuantileNewtonBelow, p = 1, outside [0, 1]) through
// the scalar routines. The quantile's logarithm is std::log lane by lane.
// Include only in code compiled for the AVX target or guarded by a
// run-time check.
#pragma once
#include <immintrin.h>

#include <cmath>
#include <cstddef>

#include "num/num_exp_avx.h"
#include "num/num_normal.h"
#include "num/num_normal_coefs.h"

// erfc's tail form stays in the exponential's vector range up to here.
inline constexpr double kNormCdfLaneEnd = 26.0;

template <size_t N>
__attribute__((target("avx"))) inline __m256d num_horner_avx(const double (&c)[N], __m256d t) {
  __m256d acc = _mm256_set1_pd(c[N - 1]);
  for (size_t i = N - 1; i-- > 0;) acc = _mm256_add_pd(_mm256_set1_pd(c[i]), _mm256_mul_pd(t, acc));
  return acc;
}

// out[l] = num_normal_cdf(x[l]), l < 4.
__attribute__((target("avx"))) inline void num_normal_cdf_avx(const double* x, double* out) {
  const __m256d v = _mm256_loadu_pd(x);
  const __m256d a = _mm256_mul_pd(_mm256_set1_pd(kNormInvSqrt2), v);
  const __m256d b = _mm256_andnot_pd(_mm256_set1_pd(-0.0), a);
  const __m256d lanes = _mm256_cmp_pd(b, _mm256_set1_pd(kNormCdfLaneEnd), _CMP_LE_OQ);
  const __m256d small = _mm256_cmp_pd(b, _mm256_set1_pd(kErfSmallEnd), _CMP_LE_OQ);
  const __m256d tail = _mm256_and_pd(lanes, _mm256_cmp_pd(b, _mm256_set1_pd(kErfcMidEnd), _CMP_GT_OQ));
  const __m256d mid = _mm256_andnot_pd(_mm256_or_pd(small, tail), lanes);
  const __m256d positive = _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GT_OQ);
  const __m256d one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0), half = _mm256_set1_pd(0.5);
  __m256d result = _mm256_setzero_pd();
  if (_mm256_movemask_pd(small) != 0) {
    // erf(|a|): for x <= 0 the scalar routine's erf(-a) has the same value.
    const __m256d s = _mm256_blendv_pd(_mm256_set1_pd(0.25), b, small);
    const __m256d t =
        _mm256_andnot_pd(_mm256_cmp_pd(s, _mm256_set1_pd(kErfSmallTiny), _CMP_LE_OQ), _mm256_mul_pd(s, s));
    const __m256d e =
        _mm256_div_pd(_mm256_mul_pd(s, num_horner_avx(kErfSmallP, t)), num_horner_avx(kErfSmallQ, t));
    const __m256d c = _mm256_div_pd(_mm256_blendv_pd(_mm256_sub_pd(one, e), _mm256_add_pd(one, e), positive), two);
    result = _mm256_blendv_pd(result, c, small);
  }
  __m256d erfc = _mm256_set1_pd(1.0);
  if (_mm256_movemask_pd(mid) != 0) {
    const __m256d s = _mm256_blendv_pd(_mm256_set1_pd(1.0), b, mid);
    const __m256d ex = num_exp_avx(_mm256_mul_pd(_mm256_sub_pd(_mm256_setzero_pd(), s), s));
    const __m256d e =
        _mm256_div_pd(_mm256_mul_pd(ex, num_horner_avx(kErfcMidR, s)), num_horner_avx(kErfcMidS, s));
    erfc = _mm256_blendv_pd(erfc, e, mid);
  }
  if (_mm256_movemask_pd(tail) != 0) {
    const __m256d s = _mm256_blendv_pd(_mm256_set1_pd(5.0), b, tail);
    const __m256d bb = _mm256_mul_pd(s, s);
    const __m256d ex = num_exp_avx(_mm256_mul_pd(_mm256_sub_pd(_mm256_setzero_pd(), s), s));
    const __m256d u = _mm256_div_pd(one, bb);
    const __m256d r = _mm256_div_pd(_mm256_mul_pd(u, num_horner_avx(kErfcTailT, u)), num_horner_avx(kErfcTailW, u));
    const __m256d e = _mm256_mul_pd(_mm256_div_pd(ex, s), _mm256_sub_pd(_mm256_set1_pd(kInvSqrtPi), r));
    erfc = _mm256_blendv_pd(erfc, e, tail);
  }
  // Halving a normal number is exact: num_ldexp(., -1).
  const __m256d large = _mm256_mul_pd(_mm256_blendv_pd(erfc, _mm256_sub_pd(two, erfc), positive), half);
  result = _mm256_blendv_pd(result, large, _mm256_or_pd(mid, tail));
  _mm256_storeu_pd(out, result);
  const int in = _mm256_movemask_pd(lanes);
  if (in != 0xF)
    for (int l = 0; l < 4; ++l)
      if (!(in & (1 << l))) out[l] = num_normal_cdf(x[l]);
}

// out[l] = num_normal_quantile(p[l]), l < 4.
__attribute__((target("avx"))) inline void num_normal_quantile_avx(const double* p, double* out) {
  const __m256d v = _mm256_loadu_pd(p);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d lanes = _mm256_and_pd(_mm256_cmp_pd(v, _mm256_set1_pd(kQuantileNewtonBelow), _CMP_GE_OQ),
                                      _mm256_cmp_pd(v, one, _CMP_LT_OQ));
  const int in = _mm256_movemask_pd(lanes);
  const __m256d upper = _mm256_cmp_pd(v, _mm256_set1_pd(0.5), _CMP_GT_OQ);
  const __m256d q = _mm256_blendv_pd(_mm256_set1_pd(0.5), _mm256_blendv_pd(v, _mm256_sub_pd(one, v), upper), lanes);
  alignas(32) double qs[4];
  _mm256_store_pd(qs, q);
  for (double& e : qs) e = std::log(e);
  const __m256d t = _mm256_sub_pd(_mm256_sqrt_pd(_mm256_mul_pd(_mm256_set1_pd(-2.0), _mm256_load_pd(qs))),
                                  _mm256_set1_pd(kQuantileShift));
  const __m256d mid = _mm256_and_pd(lanes, _mm256_cmp_pd(q, _mm256_set1_pd(kQuantileMidLow), _CMP_GT_OQ));
  const __m256d tail = _mm256_andnot_pd(mid, lanes);
  __m256d z = _mm256_setzero_pd();
  if (_mm256_movemask_pd(mid) != 0) {
    const __m256d s = _mm256_blendv_pd(one, t, mid);
    z = _mm256_div_pd(_mm256_mul_pd(s, num_horner_avx(kQuantileMidA, s)), num_horner_avx(kQuantileMidB, s));
  }
  if (_mm256_movemask_pd(tail) != 0) {
    const __m256d s = _mm256_blendv_pd(_mm256_set1_pd(2.0), t, tail);
    const __m256d f = _mm256_div_pd(one, s);
    const __m256d zt =
        _mm256_div_pd(_mm256_mul_pd(s, num_horner_avx(kQuantileTailC, f)), num_horner_avx(kQuantileTailD, f));
    z = _mm256_blendv_pd(z, zt, tail);
  }
  _mm256_storeu_pd(out, _mm256_blendv_pd(_mm256_xor_pd(z, _mm256_set1_pd(-0.0)), z, upper));
  if (in != 0xF)
    for (int l = 0; l < 4; ++l)
      if (!(in & (1 << l))) out[l] = num_normal_quantile(p[l]);
}
