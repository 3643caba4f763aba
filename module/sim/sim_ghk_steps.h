// What the GHK simulator's scalar replication loop (sim_ghk_prob.cpp) and
// its lane forms over replications (sim_ghk_lanes*.cpp) share: the steps of
// one dimension, the quantile slope's constants, and the call's state
// formed once before the replications. Internal to module/sim.
#pragma once
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "core/model_records.h"
#include "num/num_expow.h"
#include "num/num_halton.h"
#include "num/num_kernels.h"
#include "num/num_limits.h"
#include "num/num_normal.h"
#include "num/num_random.h"

inline constexpr double kGhkInvSqrt2Pi = 0.3989422804014327;
// The whole seeds of the pseudo-random generator.
inline constexpr double kGhkSeedLow = 1.0;
inline constexpr double kGhkSeedHigh = 2147483646.0;

// The quantile slope: the rational approximation g = f - t of the lower
// tail's quantile, y = -2 ln a, t = sqrt(y), f = N / D with
// N = (n2 t + n1) t + n0 and D = (d2 y + d1) t + (1 + d0 y).
inline constexpr double kSlopeN0 = 2.515517;
inline constexpr double kSlopeN1 = 0.802853;
inline constexpr double kSlopeN2 = 0.010328;
inline constexpr double kSlopeD0 = 0.189269;
inline constexpr double kSlopeD1 = 1.432788;
inline constexpr double kSlopeD2 = 0.001308;

// Exponent bits all ones: the missing value, an infinity or a NaN.
inline bool ghk_not_finite(double v) {
  return (std::bit_cast<uint64_t>(v) & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL;
}

inline double ghk_density(double x) { return num_exp(-x * x / 2.0) * kGhkInvSqrt2Pi; }

// Standardised limits of one dimension: (limit - m) / L_kk, the infinite
// ones kept at +-DBL_MAX. False when one is not finite.
inline bool ghk_standardise(double lower, double upper, double m, double lkk, double* a, double* b) {
  *b = upper > kNumSqrtDblMax ? DBL_MAX : num_safe_div(upper - m, lkk);
  *a = lower < -kNumSqrtDblMax ? -DBL_MAX : num_safe_div(lower - m, lkk);
  return !ghk_not_finite(*a) && !ghk_not_finite(*b);
}

// Phi at the standardised limits, with the infinite ones at 0 and 1: the
// interval's probability is phi_b - phi_a.
struct GhkInterval {
  double phi_a;
  double phi_b;
};

inline double ghk_phi_lower(double a) { return a < -kNumSqrtDblMax ? 0.0 : num_normal_cdf(a); }
inline double ghk_phi_upper(double b) { return b > kNumSqrtDblMax ? 1.0 : num_normal_cdf(b); }

// The call's state, formed once before the replications.
struct GhkRun {
  GhkState* g;
  int32_t d, n, nc, q, kind, drawn;
  int64_t dd;
  bool gradient;
  const double* L;
  const double* ug;  // d upper / d coefficients
  const double* cg;  // dL per further parameter
  const double* stored;
  double a0, b0, p0;
  GhkInterval iv0;
  double s0, c0;  // 1 / L_00 and phi(b_0) on the derivative path
};

// d b_0 / d theta into a1, with s = 1 / L_00.
inline void ghk_first_slope(const GhkRun& run, double s, double* a1) {
  for (int32_t i = 0; i < run.nc; ++i) a1[i] = run.ug[i] * s;
  for (int32_t m = 0; m < run.q; ++m) a1[run.nc + m] = -run.b0 * run.cg[m * run.dd] / run.L[0];
}

// a1 := d b_k / d theta for dimension k >= 1, from the draws z and their
// derivatives zg (row j: d z_j / d theta) before it.
inline void ghk_dimension_slope(const GhkRun& run, int32_t k, double bk, const double* z, const double* zg,
                                double* a1) {
  const int32_t n = run.n, nc = run.nc;
  const double* row = run.L + k * (k + 1) / 2;
  const double lkk = row[k];
  for (int32_t i = 0; i < nc; ++i) {
    double s = 0.0;
    for (int32_t j = 0; j < k; ++j) s += zg[int64_t{j} * n + i] * row[j];
    a1[i] = (run.ug[int64_t{k} * nc + i] - s) / lkk;
  }
  for (int32_t m = 0; m < run.q; ++m) {
    const double* dl = run.cg + m * run.dd + k * (k + 1) / 2;
    const int32_t at = nc + m;
    double s = 0.0;
    for (int32_t j = 0; j < k; ++j) s += row[j] * zg[int64_t{j} * n + at] + dl[j] * z[j];
    a1[at] = -s / lkk - bk * dl[k] / lkk;
  }
}

// Row k of zg := v a1, the draw's derivative (v = dz_k / db_k).
inline void ghk_draw_slope(const GhkRun& run, int32_t k, double v, const double* a1, double* zg) {
  double* zk = zg + int64_t{k} * run.n;
  for (int32_t i = 0; i < run.n; ++i) zk[i] = 0.0;
  if (std::fabs(v) > kNumSqrtDblMin)
    for (int32_t i = 0; i < run.n; ++i) zk[i] += v * a1[i];
}

// One replication on the scalar path: adds its product to *sum and, on the
// derivative path, its derivative to prob_grad; 1 when it fails the call.
int32_t sim_ghk_replicate(const GhkRun& run, int32_t r, double* state, double* sum);

// Replications r ... r + kGhkLanes - 1 from *state on lanes (generic, or under AVX): 0 with
// their products added to *sum and their derivatives to prob_grad in
// replication order and *state moved past them, as four sim_ghk_replicate
// calls would; 1, with nothing written but scratch, when one of them needs
// the scalar path (a uniform or draw that fails, an empty interval, a
// limit that is not finite): the caller then runs them there.
int32_t sim_ghk_lanes_generic(const GhkRun& run, int32_t r, double* state, double* sum);
int32_t sim_ghk_lanes_avx(const GhkRun& run, int32_t r, double* state, double* sum);
