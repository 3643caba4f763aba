// The GHK lanes over replications under the AVX target (the body is
// sim_ghk_lanes_body.h): Phi and its quantile from num_normal_avx.h, the
// density and the quantile slope here, each with the scalar routine's
// operations in its order and the lanes outside their ranges through the
// scalar routine. The headers before the body are compiled as everywhere
// else.
#include <immintrin.h>

#include <cfloat>
#include <cmath>

#include "core/model_records.h"
#include "num/num_exp_avx.h"
#include "num/num_normal.h"
#include "num/num_normal_avx.h"
#include "sim/sim_ghk.h"
#include "sim/sim_ghk_steps.h"

static_assert(kGhkLanes == 4, "the AVX lanes hold four doubles");

#pragma GCC push_options
#pragma GCC target("avx")
namespace {

__m256d negate(__m256d v) { return _mm256_xor_pd(v, _mm256_set1_pd(-0.0)); }

// ghk_density's bits where num_exp's vector form applies; the mask of
// those lanes.
__m256d density_avx(__m256d x, __m256d* in) {
  const __m256d arg = _mm256_div_pd(_mm256_mul_pd(negate(x), x), _mm256_set1_pd(2.0));
  *in = num_exp_avx_in_range(arg);
  return _mm256_mul_pd(num_exp_avx(arg), _mm256_set1_pd(kGhkInvSqrt2Pi));
}

void cdf_lanes(const double* x, double* out) { num_normal_cdf_avx(x, out); }
void quantile_lanes(const double* p, double* out) { num_normal_quantile_avx(p, out); }

void density_lanes(const double* x, double* out) {
  __m256d in;
  _mm256_storeu_pd(out, density_avx(_mm256_loadu_pd(x), &in));
  const int mask = _mm256_movemask_pd(in);
  if (mask != 0xF)
    for (int32_t l = 0; l < kGhkLanes; ++l)
      if (!(mask & (1 << l))) out[l] = ghk_density(x[l]);
}

// sim_ghk_quantile_slope where num_safe_div is the plain quotient and the
// density's exponential is in range; other lanes through the routine.
void slope_lanes(const double* p, double* out) {
  const __m256d v = _mm256_loadu_pd(p);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d tiny = _mm256_set1_pd(kNumSqrtDblMin);
  const __m256d other = _mm256_sub_pd(one, v);
  __m256d ok = _mm256_and_pd(_mm256_cmp_pd(v, tiny, _CMP_GE_OQ), _mm256_cmp_pd(other, tiny, _CMP_GE_OQ));
  const __m256d a =
      _mm256_blendv_pd(_mm256_set1_pd(0.25), _mm256_blendv_pd(other, v, _mm256_cmp_pd(v, _mm256_set1_pd(0.5), _CMP_LE_OQ)), ok);
  alignas(32) double logs[4];
  _mm256_store_pd(logs, a);
  for (double& e : logs) e = std::log(e);
  const __m256d y = _mm256_mul_pd(_mm256_set1_pd(-2.0), _mm256_load_pd(logs));
  const __m256d t = _mm256_sqrt_pd(y);
  const __m256d den =
      _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(kSlopeD2), y), _mm256_set1_pd(kSlopeD1)), t),
                    _mm256_add_pd(one, _mm256_mul_pd(_mm256_set1_pd(kSlopeD0), y)));
  const __m256d num =
      _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(kSlopeN2), t), _mm256_set1_pd(kSlopeN1)), t),
                    _mm256_set1_pd(kSlopeN0));
  // With den >= 1 and num >= 1, num_safe_div is the quotient.
  ok = _mm256_and_pd(ok, _mm256_and_pd(_mm256_cmp_pd(den, one, _CMP_GE_OQ), _mm256_cmp_pd(num, one, _CMP_GE_OQ)));
  const __m256d f = _mm256_div_pd(num, den);
  const __m256d g = _mm256_sub_pd(f, t);
  const __m256d hn = _mm256_add_pd(
      _mm256_sub_pd(one, _mm256_div_pd(_mm256_add_pd(_mm256_set1_pd(kSlopeN1), _mm256_mul_pd(_mm256_set1_pd(2.0 * kSlopeN2), t)), den)),
      _mm256_div_pd(_mm256_mul_pd(f, _mm256_add_pd(_mm256_add_pd(_mm256_set1_pd(kSlopeD1), _mm256_mul_pd(_mm256_set1_pd(2.0 * kSlopeD0), t)),
                                                   _mm256_mul_pd(_mm256_set1_pd(3.0 * kSlopeD2), y))),
                    den));
  const __m256d h = _mm256_div_pd(hn, _mm256_mul_pd(t, a));
  __m256d dens_in;
  const __m256d l = density_avx(g, &dens_in);
  ok = _mm256_and_pd(ok, _mm256_and_pd(dens_in, _mm256_cmp_pd(g, _mm256_set1_pd(kNumSqrtDblMax), _CMP_LT_OQ)));
  alignas(32) double gs[4], phis[4];
  _mm256_store_pd(gs, g);
  num_normal_cdf_avx(gs, phis);
  const __m256d e = _mm256_sub_pd(a, _mm256_load_pd(phis));
  // num_safe_div(e, l) is the quotient for l in (DBL_MIN, 1) and
  // DBL_MIN < |e| <= l DBL_MAX.
  const __m256d ae = _mm256_andnot_pd(_mm256_set1_pd(-0.0), e);
  ok = _mm256_and_pd(ok, _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(l, _mm256_set1_pd(DBL_MIN), _CMP_GT_OQ),
                                                     _mm256_cmp_pd(l, one, _CMP_LT_OQ)),
                                       _mm256_and_pd(_mm256_cmp_pd(ae, _mm256_set1_pd(DBL_MIN), _CMP_GT_OQ),
                                                     _mm256_cmp_pd(ae, _mm256_mul_pd(l, _mm256_set1_pd(DBL_MAX)), _CMP_LE_OQ))));
  const int mask = _mm256_movemask_pd(ok);
  if (mask != 0) {
    const __m256d m = _mm256_div_pd(e, _mm256_blendv_pd(one, l, ok));
    const __m256d o = _mm256_add_pd(_mm256_div_pd(_mm256_sub_pd(one, _mm256_mul_pd(h, l)), l), _mm256_mul_pd(_mm256_mul_pd(h, g), m));
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d first = _mm256_add_pd(
        _mm256_add_pd(one, _mm256_mul_pd(g, m)),
        _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(half, _mm256_add_pd(one, _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), g), g))), m), m));
    const __m256d second = _mm256_add_pd(
        _mm256_add_pd(one, _mm256_mul_pd(_mm256_mul_pd(half, m), m)),
        _mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(4.0), g), m), m), m), _mm256_set1_pd(6.0)));
    _mm256_storeu_pd(out, _mm256_add_pd(_mm256_mul_pd(o, first), _mm256_mul_pd(h, second)));
  }
  if (mask != 0xF)
    for (int32_t l = 0; l < kGhkLanes; ++l)
      if (!(mask & (1 << l))) out[l] = sim_ghk_quantile_slope(p[l]);
}

#include "sim/sim_ghk_lanes_body.h"

}  // namespace

int32_t sim_ghk_lanes_avx(const GhkRun& run, int32_t r, double* state, double* sum) {
  return lanes_block(run, r, state, sum);
}
#pragma GCC pop_options
