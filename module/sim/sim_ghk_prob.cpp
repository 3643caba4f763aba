// The GHK simulator (see sim_ghk.h). Dimension k of a replication draws z_k
// from the normal truncated to its standardised interval (a_k, b_k) given
// the draws before it and multiplies the running product by the interval's
// probability; the last dimension only multiplies. The derivative follows
// the draws through dz_k/db_k = u phi(b_k) / phi(z_k) and the product rule.
#include "sim/sim_ghk.h"

#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/model_records.h"
#include "num/num_expow.h"
#include "num/num_halton.h"
#include "num/num_kernels.h"
#include "num/num_lanes.h"
#include "num/num_limits.h"
#include "num/num_normal.h"
#include "num/num_random.h"
#include "sim/sim_ghk_steps.h"

namespace {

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
DrawResult draw(int32_t kind, double* state, int32_t base, double stored, double a, double b, GhkInterval iv,
                Draw* out) {
  if (a > b) return kDrawFailed;
  double u = stored;
  if (kind == DRAWS_PSEUDO) {
    const double s = *state;
    if (!(s >= kGhkSeedLow && s <= kGhkSeedHigh) || s != std::floor(s)) return kDrawFailed;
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
  const double den = (kSlopeD2 * y + kSlopeD1) * t + (1.0 + kSlopeD0 * y);
  const double f = num_safe_div((kSlopeN2 * t + kSlopeN1) * t + kSlopeN0, den);
  if (ghk_not_finite(f)) return num_missing();
  // g approximates the quantile of the lower tail, h its slope.
  const double g = f - t;
  const double h = (1.0 - (kSlopeN1 + 2.0 * kSlopeN2 * t) / den +
                    f * (kSlopeD1 + 2.0 * kSlopeD0 * t + 3.0 * kSlopeD2 * y) / den) /
                   (t * a);
  // One correction step from the approximation's error a - Phi(g).
  const double l = g >= kNumSqrtDblMax ? 0.0 : ghk_density(g);
  const double m = num_safe_div(a - num_normal_cdf(g), l);
  if (ghk_not_finite(m)) return num_missing();
  const double o = (1.0 - h * l) / l + h * g * m;
  return o * (1.0 + g * m + 0.5 * (1.0 + 2.0 * g * g) * m * m) + h * (1.0 + 0.5 * m * m + 4.0 * g * m * m * m / 6.0);
}

int32_t sim_ghk_replicate(const GhkRun& run, int32_t r, double* state, double* sum) {
  GhkState* g = run.g;
  const int32_t d = run.d, n = run.n, kind = run.kind, drawn = run.drawn;
  const bool gradient = run.gradient;
  const double* L = run.L;
  double* a1 = g->work;
  double* a2 = g->work + n;
  double* pg = g->prob_grad;
  double* z = g->z;
  double* zg = g->z_grad;
  const double* ur = run.stored ? run.stored + int64_t{r} * drawn : nullptr;
  const double missing = num_missing();
  double w = 0.0;
  bool contributes = true;
  Draw dr{};
  const DrawResult first = draw(kind, state, g->halton_bases[0], ur ? ur[0] : missing, run.a0, run.b0, run.iv0, &dr);
  if (first == kDrawFailed) return 1;
  if (first == kZeroInterval) {
    skip_uniforms(kind, state, drawn - 1);
    contributes = false;
  } else {
    z[0] = dr.z;
    if (gradient) {
      std::memset(a2, 0, sizeof(double) * n);
      std::memset(zg, 0, sizeof(double) * n);
      if (run.b0 < kNumSqrtDblMax) {
        const double slope = sim_ghk_quantile_slope(dr.p);
        ghk_first_slope(run, run.s0, a1);
        const double v = dr.u * run.c0 * slope;
        for (int32_t i = 0; i < n; ++i) zg[i] += v * a1[i];
        for (int32_t i = 0; i < n; ++i) a2[i] += run.c0 * a1[i];
      }
    }
    w = run.p0;
    for (int32_t k = 1; k < d; ++k) {
      const double* row = L + k * (k + 1) / 2;
      const double lkk = row[k];
      double mk = 0.0;
      for (int32_t j = 0; j < k; ++j) mk += row[j] * z[j];
      double ak = 0.0, bk = 0.0;
      if (!ghk_standardise(g->lower[k], g->upper[k], mk, lkk, &ak, &bk)) return 1;
      const GhkInterval iv{ghk_phi_lower(ak), ghk_phi_upper(bk)};
      if (k < drawn) {
        const DrawResult res = draw(kind, state, g->halton_bases[k], ur ? ur[k] : missing, ak, bk, iv, &dr);
        if (res == kDrawFailed) return 1;
        if (res == kZeroInterval) {
          skip_uniforms(kind, state, drawn - 1 - k);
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
          const double c = ghk_density(bk);
          if (k < drawn) v = dr.u * c * sim_ghk_quantile_slope(dr.p);
          ghk_dimension_slope(run, k, bk, z, zg, a1);
          const double wc = w * c;
          for (int32_t i = 0; i < n; ++i) a2[i] = iv.phi_b * a2[i] + wc * a1[i];
        }
        if (k < drawn) ghk_draw_slope(run, k, v, a1, zg);
      }
      w *= pk;
    }
  }
  if (kind == DRAWS_HALTON) *state += 1.0;
  if (gradient && contributes)
    for (int32_t i = 0; i < n; ++i) pg[i] += a2[i];
  *sum += w;
  return 0;
}

int32_t sim_ghk_prob(GhkState* g) {
  g->probability = 0.0;
  const int32_t d = g->dim;
  if (d <= 0) return 1;
  const double* L = g->chol;
  if (!(L[0] > 0.0)) return 1;
  if (g->lower[0] > g->upper[0]) return 1;

  GhkRun run{};
  run.g = g;
  run.d = d;
  run.nc = g->n_coef;
  run.q = g->n_std + g->n_corr;
  run.n = run.nc + run.q;
  run.dd = int64_t{d} * (d + 1) / 2;
  run.gradient = g->want_gradient != 0;
  run.L = L;
  run.ug = g->upper_grad;
  run.cg = g->chol_grad;
  const int32_t n = run.n;
  double* a1 = g->work;
  double* a2 = g->work + n;
  double* pg = g->prob_grad;

  if (!ghk_standardise(g->lower[0], g->upper[0], 0.0, L[0], &run.a0, &run.b0)) return 1;
  run.iv0 = GhkInterval{ghk_phi_lower(run.a0), ghk_phi_upper(run.b0)};
  double p0 = run.iv0.phi_b - run.iv0.phi_a;

  if (d == 1) {
    g->probability = p0;
    if (!run.gradient) return 0;
    std::memset(pg, 0, sizeof(double) * n);
    std::memset(a1, 0, sizeof(double) * 2 * n);
    if (run.b0 >= kNumSqrtDblMax) return 0;
    assert(g->lower[0] <= -kNumSqrtDblMax && "the derivatives carry no terms for finite lower limits");
    const double s = num_safe_div(1.0, L[0]);
    if (ghk_not_finite(s)) return 1;
    ghk_first_slope(run, s, a1);
    const double c = ghk_density(run.b0);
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
  run.p0 = p0;
  if (run.gradient) std::memset(pg, 0, sizeof(double) * n);
  // What the derivative path's first dimension shares over the
  // replications: 1 / L_00 and phi(b_0). (The reciprocals of the further
  // diagonal elements are finite: they lie above TINY.)
  if (run.gradient && run.b0 < kNumSqrtDblMax && run.iv0.phi_b - run.iv0.phi_a > 0.0) {
    run.s0 = num_safe_div(1.0, L[0]);
    if (ghk_not_finite(run.s0)) return 1;
    run.c0 = ghk_density(run.b0);
  }
#ifndef NDEBUG
  if (run.gradient)
    for (int32_t k = 0; k < d; ++k) assert(g->lower[k] <= -kNumSqrtDblMax && "no derivative terms for finite lower limits");
#endif

  run.kind = g->draw_kind;
  run.drawn = d - 1;
  run.stored = g->use_stored_uniforms ? g->stored_uniforms : nullptr;
  double state = g->gen_state;
  double sum = 0.0;
  int32_t r = 0;
  // Four replications at a time on lanes where the model gave them room;
  // a block a lane cannot finish runs again on the scalar path, so the
  // result never depends on the path.
  if (g->lane_work != nullptr) {
    const auto lanes = num_lanes.ghk == kLanesAvx ? &sim_ghk_lanes_avx : &sim_ghk_lanes_generic;
    for (; r + kGhkLanes <= R; r += kGhkLanes) {
      const double at = state;
      if (lanes(run, r, &state, &sum) == 0) continue;
      state = at;
      for (int32_t l = 0; l < kGhkLanes; ++l)
        if (sim_ghk_replicate(run, r + l, &state, &sum) != 0) return 1;
    }
  }
  for (; r < R; ++r)
    if (sim_ghk_replicate(run, r, &state, &sum) != 0) return 1;
  const double inv = 1.0 / R;
  g->probability = sum * inv;
  if (run.gradient) num_scale(pg, pg, n, inv);
  if (g->keep_state) g->gen_state = state;
  return 0;
}
