// The GHK simulator (see sim_ghk.h). Dimension k of a replication draws z_k
// from the normal truncated to its standardised interval (a_k, b_k) given
// the draws before it and multiplies the running product by the interval's
// probability; the last dimension only multiplies. The derivative follows
// the draws through dz_k/db_k = u phi(b_k) / phi(z_k) and the product rule.
#include "num/num_limits.h"
#include "sim/sim_ghk.h"

#include <bit>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/model_records.h"
#include "num/num_expow.h"
#include "num/num_halton.h"
#include "num/num_kernels.h"
#include "num/num_normal.h"
#include "num/num_random.h"

namespace {

constexpr double kInvSqrt2Pi = 0.3989422804014327;
// The whole seeds of the pseudo-random generator.
constexpr double kSeedLow = 1.0;
constexpr double kSeedHigh = 2147483646.0;

// Exponent bits all ones: the missing value, an infinity or a NaN.
bool not_finite(double v) { return (std::bit_cast<uint64_t>(v) & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL; }

double density(double x) { return num_exp(-x * x / 2.0) * kInvSqrt2Pi; }

// Standardised limits of one dimension: (limit - m) / L_kk, the infinite
// ones kept at +-DBL_MAX. False when one is not finite.
bool standardise(double lower, double upper, double m, double lkk, double* a, double* b) {
  *b = upper > kNumSqrtDblMax ? DBL_MAX : num_safe_div(upper - m, lkk);
  *a = lower < -kNumSqrtDblMax ? -DBL_MAX : num_safe_div(lower - m, lkk);
  return !not_finite(*a) && !not_finite(*b);
}

// Phi at the standardised limits, with the infinite ones at 0 and 1: the
// interval's probability is phi_b - phi_a.
struct Interval {
  double phi_a;
  double phi_b;
};

Interval interval_of(double a, double b) {
  return Interval{a < -kNumSqrtDblMax ? 0.0 : num_normal_cdf(a), b > kNumSqrtDblMax ? 1.0 : num_normal_cdf(b)};
}

// One draw's results: the probability point p = Phi(a) + (Phi(b) - Phi(a)) u,
// the uniform u and the draw z = Phi^-1(p) inside [a, b].
struct Draw {
  double p;
  double u;
  double z;
};

enum DrawResult { kDrawn, kDrawFailed, kZeroInterval };

// The uniform of one draw from the generator state or the stored value: the
// arithmetic of num_truncnorm_draw, with Phi at the limits formed once by
// the caller.
DrawResult draw(int32_t kind, double* state, int32_t base, double stored, double a, double b, Interval iv,
                Draw* out) {
  if (a > b) return kDrawFailed;
  double u = stored;
  if (kind == DRAWS_PSEUDO) {
    const double s = *state;
    if (!(s >= kSeedLow && s <= kSeedHigh) || s != std::floor(s)) return kDrawFailed;
    int32_t seed = static_cast<int32_t>(s);
    u = num_uniform(&seed);
    *state = seed;
  } else if (kind == DRAWS_HALTON) {
    u = num_radical_inverse(*state, base);
    if (std::isnan(u)) return kDrawFailed;
  } else if (!(u >= 0.0 && u <= 1.0)) {
    return kDrawFailed;
  }
  const double width = iv.phi_b - iv.phi_a;
  // Far in a tail Phi(b) underflows: the interval holds no probability and
  // the replication contributes 0 rather than failing the call.
  if (width <= 0.0) return kZeroInterval;
  const double p = iv.phi_a + width * u;
  if (!(p > 0.0 && p < 1.0)) return kDrawFailed;
  double z = num_normal_quantile(p);
  if (z < a) z = a;
  if (z > b) z = b;
  *out = Draw{p, u, z};
  return kDrawn;
}

// The pseudo-random uniforms a replication ended early would have taken.
void skip_uniforms(int32_t kind, double* state, int32_t count) {
  if (kind != DRAWS_PSEUDO) return;
  int32_t seed = static_cast<int32_t>(*state);
  for (int32_t i = 0; i < count; ++i) num_uniform(&seed);
  *state = seed;
}

}  // namespace

double sim_ghk_quantile_slope(double p) {
  if (p < kNumSqrtDblMin || 1.0 - p < kNumSqrtDblMin) return kGhkSlopeCap;
  const double a = p <= 0.5 ? p : 1.0 - p;
  const double y = -2.0 * std::log(a);
  const double t = std::sqrt(y);
  const double den = (0.001308 * y + 1.432788) * t + (1.0 + 0.189269 * y);
  const double f = num_safe_div((0.010328 * t + 0.802853) * t + 2.515517, den);
  if (not_finite(f)) return num_missing();
  // g approximates the quantile of the lower tail, h its slope.
  const double g = f - t;
  const double h =
      (1.0 - (0.802853 + 0.020656 * t) / den + f * (1.432788 + 0.378538 * t + 0.0039239999999999995 * y) / den) /
      (t * a);
  // One correction step from the approximation's error a - Phi(g).
  const double l = g >= kNumSqrtDblMax ? 0.0 : density(g);
  const double m = num_safe_div(a - num_normal_cdf(g), l);
  if (not_finite(m)) return num_missing();
  const double o = (1.0 - h * l) / l + h * g * m;
  return o * (1.0 + g * m + 0.5 * (1.0 + 2.0 * g * g) * m * m) + h * (1.0 + 0.5 * m * m + 4.0 * g * m * m * m / 6.0);
}

int32_t sim_ghk_prob(GhkState* g) {
  g->probability = 0.0;
  const int32_t d = g->dim;
  if (d <= 0) return 1;
  const double* L = g->chol;
  if (!(L[0] > 0.0)) return 1;
  if (g->lower[0] > g->upper[0]) return 1;

  const int32_t nc = g->n_coef;
  const int32_t q = g->n_std + g->n_corr;
  const int32_t n = nc + q;
  const int64_t dd = int64_t{d} * (d + 1) / 2;
  const bool gradient = g->want_gradient != 0;
  const double* ug = g->upper_grad;
  const double* cg = g->chol_grad;
  double* a1 = g->work;
  double* a2 = g->work + n;
  double* pg = g->prob_grad;

  double a0 = 0.0, b0 = 0.0;
  if (!standardise(g->lower[0], g->upper[0], 0.0, L[0], &a0, &b0)) return 1;
  const Interval iv0 = interval_of(a0, b0);
  double p0 = iv0.phi_b - iv0.phi_a;

  // a1 := d b_0 / d theta, with s = 1 / L_00.
  auto first_slope = [&](double s) {
    for (int32_t i = 0; i < nc; ++i) a1[i] = ug[i] * s;
    for (int32_t m = 0; m < q; ++m) a1[nc + m] = -b0 * cg[m * dd] / L[0];
  };

  if (d == 1) {
    g->probability = p0;
    if (!gradient) return 0;
    std::memset(pg, 0, sizeof(double) * n);
    std::memset(a1, 0, sizeof(double) * 2 * n);
    if (b0 >= kNumSqrtDblMax) return 0;
    assert(g->lower[0] <= -kNumSqrtDblMax && "the derivatives carry no terms for finite lower limits");
    const double s = num_safe_div(1.0, L[0]);
    if (not_finite(s)) return 1;
    first_slope(s);
    const double c = density(b0);
    for (int32_t i = 0; i < n; ++i) a2[i] += c * a1[i];
    for (int32_t i = 0; i < n; ++i) pg[i] += a2[i];
    return 0;
  }

  const int32_t R = g->n_draws;
  if (R < 1) return 1;
  for (int32_t k = 1; k < d; ++k)
    if (!(L[k * (k + 1) / 2 + k] > kNumSqrtDblMin)) return 1;
  // The first dimension's probability is the same in every replication.
  if (p0 <= kNumSqrtDblMin) p0 = 0.0;
  if (gradient) std::memset(pg, 0, sizeof(double) * n);
  // What the derivative path's first dimension shares over the
  // replications: 1 / L_00 and phi(b_0). (The reciprocals of the further
  // diagonal elements are finite: they lie above TINY.)
  double s0 = 0.0, c0 = 0.0;
  if (gradient && b0 < kNumSqrtDblMax && iv0.phi_b - iv0.phi_a > 0.0) {
    s0 = num_safe_div(1.0, L[0]);
    if (not_finite(s0)) return 1;
    c0 = density(b0);
  }
#ifndef NDEBUG
  if (gradient)
    for (int32_t k = 0; k < d; ++k) assert(g->lower[k] <= -kNumSqrtDblMax && "no derivative terms for finite lower limits");
#endif

  const int32_t kind = g->draw_kind;
  const int32_t drawn = d - 1;
  double state = g->gen_state;
  double* z = g->z;
  double* zg = g->z_grad;
  const double* stored = g->use_stored_uniforms ? g->stored_uniforms : nullptr;
  double sum = 0.0;
  for (int32_t r = 0; r < R; ++r) {
    const double* ur = stored ? stored + int64_t{r} * drawn : nullptr;
    const double missing = num_missing();
    double w = 0.0;
    bool contributes = true;
    Draw dr{};
    const DrawResult first = draw(kind, &state, g->halton_bases[0], ur ? ur[0] : missing, a0, b0, iv0, &dr);
    if (first == kDrawFailed) return 1;
    if (first == kZeroInterval) {
      skip_uniforms(kind, &state, drawn - 1);
      contributes = false;
    } else {
      z[0] = dr.z;
      if (gradient) {
        std::memset(a2, 0, sizeof(double) * n);
        std::memset(zg, 0, sizeof(double) * n);
        if (b0 < kNumSqrtDblMax) {
          const double slope = sim_ghk_quantile_slope(dr.p);
          first_slope(s0);
          const double v = dr.u * c0 * slope;
          for (int32_t i = 0; i < n; ++i) zg[i] += v * a1[i];
          for (int32_t i = 0; i < n; ++i) a2[i] += c0 * a1[i];
        }
      }
      w = p0;
      for (int32_t k = 1; k < d; ++k) {
        const double* row = L + k * (k + 1) / 2;
        const double lkk = row[k];
        double mk = 0.0;
        for (int32_t j = 0; j < k; ++j) mk += row[j] * z[j];
        double ak = 0.0, bk = 0.0;
        if (!standardise(g->lower[k], g->upper[k], mk, lkk, &ak, &bk)) return 1;
        const Interval iv = interval_of(ak, bk);
        if (k < drawn) {
          const DrawResult res = draw(kind, &state, g->halton_bases[k], ur ? ur[k] : missing, ak, bk, iv, &dr);
          if (res == kDrawFailed) return 1;
          if (res == kZeroInterval) {
            skip_uniforms(kind, &state, drawn - 1 - k);
            contributes = false;
            w = 0.0;
            break;
          }
          z[k] = dr.z;
        }
        const double pk = iv.phi_b - iv.phi_a;
        if (gradient) {
          double v = 0.0;
          if (bk < kNumSqrtDblMax) {
            const double c = density(bk);
            if (k < drawn) v = dr.u * c * sim_ghk_quantile_slope(dr.p);
            for (int32_t i = 0; i < nc; ++i) {
              double s = 0.0;
              for (int32_t j = 0; j < k; ++j) s += zg[int64_t{j} * n + i] * row[j];
              a1[i] = (ug[int64_t{k} * nc + i] - s) / lkk;
            }
            for (int32_t m = 0; m < q; ++m) {
              const double* dl = cg + m * dd + k * (k + 1) / 2;
              const int32_t at = nc + m;
              double s = 0.0;
              for (int32_t j = 0; j < k; ++j) s += row[j] * zg[int64_t{j} * n + at] + dl[j] * z[j];
              a1[at] = -s / lkk - bk * dl[k] / lkk;
            }
            const double wc = w * c;
            for (int32_t i = 0; i < n; ++i) a2[i] = iv.phi_b * a2[i] + wc * a1[i];
          }
          if (k < drawn) {
            double* zk = zg + int64_t{k} * n;
            std::memset(zk, 0, sizeof(double) * n);
            if (std::fabs(v) > kNumSqrtDblMin)
              for (int32_t i = 0; i < n; ++i) zk[i] += v * a1[i];
          }
        }
        w *= pk;
      }
    }
    if (kind == DRAWS_HALTON) state += 1.0;
    if (gradient && contributes)
      for (int32_t i = 0; i < n; ++i) pg[i] += a2[i];
    sum += w;
  }
  const double inv = 1.0 / R;
  g->probability = sum * inv;
  if (gradient) num_scale(pg, pg, n, inv);
  if (g->keep_state) g->gen_state = state;
  return 0;
}
