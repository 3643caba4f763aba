// The body of the GHK simulator's lanes over replications, included twice:
// by sim_ghk_lanes.cpp for every CPU and by sim_ghk_lanes_avx.cpp under the
// AVX target, each in its own unnamed namespace after its four lane
// functions of kGhkLanes values (out[l] = the scalar routine at in[l]):
//   cdf_lanes       num_normal_cdf
//   quantile_lanes  num_normal_quantile
//   density_lanes   ghk_density
//   slope_lanes     sim_ghk_quantile_slope
// Each lane runs sim_ghk_replicate's operations in its order; the lanes'
// products and derivatives are added replication by replication, so every
// variant, and the scalar path, gives the same bits. Included after
// sim_ghk_steps.h.

// Lane l's scratch in lane_work: z (d - 1), zg ((d - 1) x P), a1 (P),
// a2 (P), its uniforms (d - 1).
struct LaneScratch {
  double* z;
  double* zg;
  double* a1;
  double* a2;
  double* u;
};

LaneScratch lane_scratch(const GhkRun& run, int32_t l) {
  const int64_t drawn = run.drawn, n = run.n;
  double* at = run.g->lane_work + l * (drawn * (n + 2) + 2 * n);
  return LaneScratch{at, at + drawn, at + drawn + drawn * n, at + drawn + drawn * n + n, at + drawn + drawn * n + 2 * n};
}

// The replications' uniforms in the order the scalar path takes them;
// false when one cannot be had.
bool lane_uniforms(const GhkRun& run, int32_t r, double* state, const LaneScratch* s) {
  const GhkState* g = run.g;
  double st = *state;
  for (int32_t l = 0; l < kGhkLanes; ++l) {
    double* u = s[l].u;
    if (run.kind == DRAWS_PSEUDO) {
      if (!(st >= kGhkSeedLow && st <= kGhkSeedHigh) || st != std::floor(st)) return false;
      int32_t seed = static_cast<int32_t>(st);
      for (int32_t k = 0; k < run.drawn; ++k) u[k] = num_uniform(&seed);
      st = seed;
    } else if (run.kind == DRAWS_HALTON) {
      for (int32_t k = 0; k < run.drawn; ++k) {
        u[k] = num_radical_inverse(st, g->halton_bases[k]);
        if (std::isnan(u[k])) return false;
      }
      st += 1.0;
    } else {
      const double* ur = run.stored + int64_t{r + l} * run.drawn;
      for (int32_t k = 0; k < run.drawn; ++k) {
        u[k] = ur[k];
        if (!(u[k] >= 0.0 && u[k] <= 1.0)) return false;
      }
    }
  }
  *state = st;
  return true;
}

int32_t lanes_block(const GhkRun& run, int32_t r, double* state, double* sum) {
  constexpr int32_t W = kGhkLanes;
  const GhkState* g = run.g;
  const int32_t d = run.d, n = run.n, drawn = run.drawn;
  LaneScratch s[W];
  for (int32_t l = 0; l < W; ++l) s[l] = lane_scratch(run, l);
  double st = *state;
  if (!lane_uniforms(run, r, &st, s)) return 1;

  double P[W], Z[W], S[W], A[W], B[W], C[W], PA[W], PB[W], w[W];
  // The first dimension: its limits are the same in every replication.
  const double width0 = run.iv0.phi_b - run.iv0.phi_a;
  if (run.a0 > run.b0 || !(width0 > 0.0)) return 1;
  for (int32_t l = 0; l < W; ++l) {
    P[l] = run.iv0.phi_a + width0 * s[l].u[0];
    if (!(P[l] > 0.0 && P[l] < 1.0)) return 1;
  }
  quantile_lanes(P, Z);
  for (int32_t l = 0; l < W; ++l) {
    double z = Z[l];
    if (z < run.a0) z = run.a0;
    if (z > run.b0) z = run.b0;
    s[l].z[0] = z;
  }
  if (run.gradient) {
    if (run.b0 < kNumSqrtDblMax) slope_lanes(P, S);
    for (int32_t l = 0; l < W; ++l) {
      double* a1 = s[l].a1;
      double* a2 = s[l].a2;
      double* zg = s[l].zg;
      for (int32_t i = 0; i < n; ++i) a2[i] = 0.0;
      for (int32_t i = 0; i < n; ++i) zg[i] = 0.0;
      if (run.b0 < kNumSqrtDblMax) {
        ghk_first_slope(run, run.s0, a1);
        const double v = s[l].u[0] * run.c0 * S[l];
        for (int32_t i = 0; i < n; ++i) zg[i] += v * a1[i];
        for (int32_t i = 0; i < n; ++i) a2[i] += run.c0 * a1[i];
      }
    }
  }
  for (int32_t l = 0; l < W; ++l) w[l] = run.p0;

  for (int32_t k = 1; k < d; ++k) {
    const double* row = run.L + k * (k + 1) / 2;
    const double lkk = row[k];
    for (int32_t l = 0; l < W; ++l) {
      double mk = 0.0;
      for (int32_t j = 0; j < k; ++j) mk += row[j] * s[l].z[j];
      if (!ghk_standardise(g->lower[k], g->upper[k], mk, lkk, &A[l], &B[l])) return 1;
      PA[l] = ghk_phi_lower(A[l]);
    }
    cdf_lanes(B, PB);
    for (int32_t l = 0; l < W; ++l)
      if (B[l] > kNumSqrtDblMax) PB[l] = 1.0;
    if (k < drawn) {
      for (int32_t l = 0; l < W; ++l) {
        const double width = PB[l] - PA[l];
        if (A[l] > B[l] || !(width > 0.0)) return 1;
        P[l] = PA[l] + width * s[l].u[k];
        if (!(P[l] > 0.0 && P[l] < 1.0)) return 1;
      }
      quantile_lanes(P, Z);
      for (int32_t l = 0; l < W; ++l) {
        double z = Z[l];
        if (z < A[l]) z = A[l];
        if (z > B[l]) z = B[l];
        s[l].z[k] = z;
      }
    }
    if (run.gradient) {
      density_lanes(B, C);
      if (k < drawn) slope_lanes(P, S);
      for (int32_t l = 0; l < W; ++l) {
        double v = 0.0;
        if (B[l] < kNumSqrtDblMax) {
          if (k < drawn) v = s[l].u[k] * C[l] * S[l];
          ghk_dimension_slope(run, k, B[l], s[l].z, s[l].zg, s[l].a1);
          const double wc = w[l] * C[l];
          double* a1 = s[l].a1;
          double* a2 = s[l].a2;
          for (int32_t i = 0; i < n; ++i) a2[i] = PB[l] * a2[i] + wc * a1[i];
        }
        if (k < drawn) ghk_draw_slope(run, k, v, s[l].a1, s[l].zg);
      }
    }
    for (int32_t l = 0; l < W; ++l) w[l] *= PB[l] - PA[l];
  }

  // Replication by replication, as the scalar path adds them.
  double* pg = run.g->prob_grad;
  for (int32_t l = 0; l < W; ++l) {
    if (run.gradient)
      for (int32_t i = 0; i < n; ++i) pg[i] += s[l].a2[i];
    *sum += w[l];
  }
  *state = st;
  return 0;
}
