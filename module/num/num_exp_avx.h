// num_exp on four lanes under the AVX target, for the callers that build
// their own lane forms (num_exp_lanes.cpp, the GHK lanes), and its guarded
// form. A lane may take
// the vector form only where every step is the scalar routine's own: |x|
// between the tiny-argument cut and 700, so n + 1 keeps 2^(n+1) and the
// result normal and the exponent-field addition is the exact product
// r 2^(n+1). Every other lane must go through num_exp.
#pragma once
#include <immintrin.h>

#include "num/num_expow.h"
#include "num/num_limits.h"

// Inside these bounds on |x| a lane takes the vector form.
inline constexpr double kNumExpLaneLow = kNumExpTiny;
inline constexpr double kNumExpLaneHigh = 700.0;

// All ones in the lanes that may take the vector form.
__attribute__((target("avx"))) inline __m256d num_exp_avx_in_range(__m256d v) {
  const __m256d av = _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
  return _mm256_and_pd(_mm256_cmp_pd(av, _mm256_set1_pd(kNumExpLaneHigh), _CMP_LE_OQ),
                       _mm256_cmp_pd(av, _mm256_set1_pd(kNumExpLaneLow), _CMP_GE_OQ));
}

// num_exp's bits in the lanes num_exp_avx_in_range admits; others garbage.
__attribute__((target("avx"))) inline __m256d num_exp_avx(__m256d v) {
  const __m256d av = _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
  // n = trunc(|x|·log2 e + 0.5) with the sign of x, as the scalar routine.
  const __m128i m = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(av, _mm256_set1_pd(kNumExpLog2e)),
                                                     _mm256_set1_pd(0.5)));
  // x's sign put on n by its bit: a select here is compiled into a branch
  // per lane, which mispredicts on mixed signs. n = 0 becomes -0 for a
  // negative x, which changes neither x - n ln 2 (x is not 0) nor 2^(n+1).
  const __m256d md = _mm256_cvtepi32_pd(m);
  const __m256d nd = _mm256_xor_pd(md, _mm256_and_pd(v, _mm256_set1_pd(-0.0)));
  const __m256d g = _mm256_sub_pd(v, _mm256_mul_pd(nd, _mm256_set1_pd(kNumExpLn2)));
  const __m256d z = _mm256_mul_pd(g, g);
  const __m256d p = _mm256_mul_pd(
      g, _mm256_add_pd(_mm256_set1_pd(kNumExpP0),
                       _mm256_mul_pd(z, _mm256_add_pd(_mm256_set1_pd(kNumExpP1),
                                                      _mm256_mul_pd(z, _mm256_set1_pd(kNumExpP2))))));
  const __m256d q = _mm256_add_pd(
      _mm256_set1_pd(kNumExpQ0), _mm256_mul_pd(z, _mm256_add_pd(_mm256_set1_pd(kNumExpQ1),
                                                          _mm256_mul_pd(z, _mm256_set1_pd(kNumExpQ2)))));
  const __m256d r = _mm256_add_pd(_mm256_set1_pd(0.5), _mm256_div_pd(p, _mm256_sub_pd(q, p)));
  // 2^(n+1) by its exponent field, n + 1 + 1023, in 64-bit lanes.
  const __m128i sn = _mm_cvtpd_epi32(_mm256_castpd256_pd128(nd));
  const __m128i sh = _mm_cvtpd_epi32(_mm256_extractf128_pd(nd, 1));
  const __m128i bias = _mm_set1_epi64x(1024);
  const __m128i lo = _mm_slli_epi64(_mm_add_epi64(_mm_cvtepi32_epi64(sn), bias), 52);
  const __m128i hi = _mm_slli_epi64(_mm_add_epi64(_mm_cvtepi32_epi64(sh), bias), 52);
  const __m256d scale = _mm256_castsi256_pd(_mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1));
  return _mm256_mul_pd(r, scale);
}

// num_guarded_exp on four lanes: the vector form when every lane lies
// within kNumExpLaneHigh in size, a lane below the tiny-argument cut entering
// as 0 (whose vector result is num_exp's 1 exactly); otherwise every lane by
// the scalar routine, so the bits never depend on the path and nothing
// raises that the scalar routine would not.
__attribute__((target("avx"))) inline __m256d num_guarded_exp_avx(__m256d v) {
  const __m256d av = _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
  if (_mm256_movemask_pd(_mm256_cmp_pd(av, _mm256_set1_pd(kNumExpLaneHigh), _CMP_LE_OQ)) != 0xF) {
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, v);
    for (double& x : lanes) x = num_guarded_exp(x);
    return _mm256_load_pd(lanes);
  }
  return num_exp_avx(_mm256_and_pd(v, _mm256_cmp_pd(av, _mm256_set1_pd(kNumExpLaneLow), _CMP_GE_OQ)));
}
