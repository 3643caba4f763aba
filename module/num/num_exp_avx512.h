// num_exp on eight lanes under the AVX-512F target, the same steps as
// num_exp_avx.h on wider registers, for the array forms (num_exp_lanes.cpp,
// num_guarded_exp_lanes.cpp) and the guarded form of the kernels that
// keep their values in registers. The lanes it may take are num_exp_avx.h's.
#pragma once
#include <immintrin.h>

#include "num/num_exp_avx.h"
#include "num/num_expow.h"
#include "num/num_limits.h"

// GCC 12's AVX-512 headers start some results from an undefined register,
// which -Wmaybe-uninitialized reports inside the header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// num_exp's bits in the lanes num_exp_avx_in_range would admit; others
// garbage. Every step is num_exp_avx's operation.
__attribute__((target("avx512f"))) inline __m512d num_exp_avx512(__m512d v) {
  const __m512d sign = _mm512_set1_pd(-0.0);
  const __m512d av = _mm512_castsi512_pd(_mm512_andnot_si512(_mm512_castpd_si512(sign), _mm512_castpd_si512(v)));
  const __m256i m = _mm512_cvttpd_epi32(_mm512_add_pd(_mm512_mul_pd(av, _mm512_set1_pd(kNumExpLog2e)),
                                                      _mm512_set1_pd(0.5)));
  const __m512d md = _mm512_cvtepi32_pd(m);
  const __m512d nd = _mm512_castsi512_pd(_mm512_xor_si512(
      _mm512_castpd_si512(md), _mm512_and_si512(_mm512_castpd_si512(v), _mm512_castpd_si512(sign))));
  const __m512d g = _mm512_sub_pd(v, _mm512_mul_pd(nd, _mm512_set1_pd(kNumExpLn2)));
  const __m512d z = _mm512_mul_pd(g, g);
  const __m512d p = _mm512_mul_pd(
      g, _mm512_add_pd(_mm512_set1_pd(kNumExpP0),
                       _mm512_mul_pd(z, _mm512_add_pd(_mm512_set1_pd(kNumExpP1),
                                                      _mm512_mul_pd(z, _mm512_set1_pd(kNumExpP2))))));
  const __m512d q = _mm512_add_pd(
      _mm512_set1_pd(kNumExpQ0), _mm512_mul_pd(z, _mm512_add_pd(_mm512_set1_pd(kNumExpQ1),
                                                          _mm512_mul_pd(z, _mm512_set1_pd(kNumExpQ2)))));
  const __m512d r = _mm512_add_pd(_mm512_set1_pd(0.5), _mm512_div_pd(p, _mm512_sub_pd(q, p)));
  // 2^(n+1) by its exponent field, n + 1 + 1023, in 64-bit lanes.
  const __m512i n64 = _mm512_cvtepi32_epi64(_mm512_cvtpd_epi32(nd));
  const __m512i field = _mm512_slli_epi64(_mm512_add_epi64(n64, _mm512_set1_epi64(1024)), 52);
  return _mm512_mul_pd(r, _mm512_castsi512_pd(field));
}

// num_guarded_exp on eight lanes: the vector form when every lane lies
// within kNumExpLaneHigh in size, a lane below the tiny-argument cut entering
// as 0 (whose vector result is num_exp's 1 exactly); otherwise every lane by
// the scalar routine, so the bits never depend on the path and nothing
// raises that the scalar routine would not.
__attribute__((target("avx512f"))) inline __m512d num_guarded_exp_avx512(__m512d v) {
  const __m512d av = _mm512_castsi512_pd(
      _mm512_andnot_si512(_mm512_castpd_si512(_mm512_set1_pd(-0.0)), _mm512_castpd_si512(v)));
  if (_mm512_cmp_pd_mask(av, _mm512_set1_pd(kNumExpLaneHigh), _CMP_LE_OQ) != 0xFF) {
    alignas(64) double lanes[8];
    _mm512_store_pd(lanes, v);
    for (double& x : lanes) x = num_guarded_exp(x);
    return _mm512_load_pd(lanes);
  }
  return num_exp_avx512(_mm512_maskz_mov_pd(_mm512_cmp_pd_mask(av, _mm512_set1_pd(kNumExpLaneLow), _CMP_GE_OQ), v));
}

#pragma GCC diagnostic pop
