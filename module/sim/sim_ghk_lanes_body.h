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

// The lanes' scratch in lane_work, element e of lane l at e kGhkLanes + l
// (so a loop over the lanes is one vector operation): z (d - 1),
// zg ((d - 1) x P), a1 (P), a2 (P), the uniforms (d - 1).
struct LaneScratch {
  double* z;
  double* zg;
  double* a1;
  double* a2;
  double* u;
};

LaneScratch lane_scratch(const GhkRun& run) {
  const int64_t drawn = run.drawn, n = run.n, W = kGhkLanes;
  double* at = run.g->lane_work;
  double* zg = at + drawn * W;
  double* a1 = zg + drawn * n * W;
  double* a2 = a1 + n * W;
  return LaneScratch{at, zg, a1, a2, a2 + n * W};
}

// The replications' uniforms in the order the scalar path takes them;
// false when one cannot be had.
bool lane_uniforms(const GhkRun& run, int32_t r, double* state, const LaneScratch& s) {
  constexpr int32_t W = kGhkLanes;
  const GhkState* g = run.g;
  double st = *state;
  for (int32_t l = 0; l < W; ++l) {
    if (run.kind == DRAWS_PSEUDO) {
      if (!(st >= kGhkSeedLow && st <= kGhkSeedHigh) || st != std::floor(st)) return false;
      int32_t seed = static_cast<int32_t>(st);
      for (int32_t k = 0; k < run.drawn; ++k) s.u[k * W + l] = num_uniform(&seed);
      st = seed;
    } else if (run.kind == DRAWS_HALTON) {
      for (int32_t k = 0; k < run.drawn; ++k) {
        const double u = num_radical_inverse(st, g->halton_bases[k]);
        if (std::isnan(u)) return false;
        s.u[k * W + l] = u;
      }
      st += 1.0;
    } else {
      const double* ur = run.stored + int64_t{r + l} * run.drawn;
      for (int32_t k = 0; k < run.drawn; ++k) {
        if (!(ur[k] >= 0.0 && ur[k] <= 1.0)) return false;
        s.u[k * W + l] = ur[k];
      }
    }
  }
  *state = st;
  return true;
}

// sim_ghk_replicate's derivative steps of dimension k >= 1 on every lane:
// a1 := d b_k / d theta (ghk_dimension_slope), a2 updated in the lanes
// whose upper limit is finite, and, for a drawn dimension, row k of zg
// (ghk_draw_slope).
void lane_dimension_slope(const GhkRun& run, int32_t k, const double* B, const double* PB, const double* w,
                          const double* C, const double* v, const LaneScratch& s) {
  constexpr int32_t W = kGhkLanes;
  const int32_t n = run.n, nc = run.nc;
  const double* row = run.L + k * (k + 1) / 2;
  const double lkk = row[k];
  double* a1 = s.a1;
  double* a2 = s.a2;
  const double* zg = s.zg;
  for (int32_t i = 0; i < nc; ++i) {
    double acc[W] = {0.0, 0.0, 0.0, 0.0};
    for (int32_t j = 0; j < k; ++j) {
      const double* zj = zg + (int64_t{j} * n + i) * W;
      for (int32_t l = 0; l < W; ++l) acc[l] += zj[l] * row[j];
    }
    const double up = run.ug[int64_t{k} * nc + i];
    for (int32_t l = 0; l < W; ++l) a1[i * W + l] = (up - acc[l]) / lkk;
  }
  for (int32_t m = 0; m < run.q; ++m) {
    const double* dl = run.cg + m * run.dd + k * (k + 1) / 2;
    const int32_t at = nc + m;
    double acc[W] = {0.0, 0.0, 0.0, 0.0};
    for (int32_t j = 0; j < k; ++j) {
      const double* zj = zg + (int64_t{j} * n + at) * W;
      const double* z = s.z + j * W;
      for (int32_t l = 0; l < W; ++l) acc[l] += row[j] * zj[l] + dl[j] * z[l];
    }
    for (int32_t l = 0; l < W; ++l) a1[at * W + l] = -acc[l] / lkk - B[l] * dl[k] / lkk;
  }
  double wc[W];
  bool live[W];
  for (int32_t l = 0; l < W; ++l) {
    wc[l] = w[l] * C[l];
    live[l] = B[l] < kNumSqrtDblMax;
  }
  for (int32_t i = 0; i < n; ++i)
    for (int32_t l = 0; l < W; ++l) {
      const double next = PB[l] * a2[i * W + l] + wc[l] * a1[i * W + l];
      a2[i * W + l] = live[l] ? next : a2[i * W + l];
    }
  if (k < run.drawn) {
    double* zk = s.zg + int64_t{k} * n * W;
    bool moves[W];
    for (int32_t l = 0; l < W; ++l) moves[l] = std::fabs(v[l]) > kNumSqrtDblMin;
    for (int32_t i = 0; i < n; ++i)
      for (int32_t l = 0; l < W; ++l) zk[i * W + l] = moves[l] ? 0.0 + v[l] * a1[i * W + l] : 0.0;
  }
}

int32_t lanes_block(const GhkRun& run, int32_t r, double* state, double* sum) {
  constexpr int32_t W = kGhkLanes;
  const GhkState* g = run.g;
  const int32_t d = run.d, n = run.n, drawn = run.drawn;
  const LaneScratch s = lane_scratch(run);
  double st = *state;
  if (!lane_uniforms(run, r, &st, s)) return 1;

  double P[W], Z[W], S[W], A[W], B[W], C[W], PA[W], PB[W], w[W], v[W];
  // The first dimension: its limits are the same in every replication.
  const double width0 = run.iv0.phi_b - run.iv0.phi_a;
  if (run.a0 > run.b0 || !(width0 > 0.0)) return 1;
  for (int32_t l = 0; l < W; ++l) {
    P[l] = run.iv0.phi_a + width0 * s.u[l];
    if (!(P[l] > 0.0 && P[l] < 1.0)) return 1;
  }
  quantile_lanes(P, Z);
  for (int32_t l = 0; l < W; ++l) {
    double z = Z[l];
    if (z < run.a0) z = run.a0;
    if (z > run.b0) z = run.b0;
    s.z[l] = z;
  }
  if (run.gradient) {
    for (int32_t i = 0; i < n * W; ++i) s.a2[i] = 0.0;
    for (int32_t i = 0; i < n * W; ++i) s.zg[i] = 0.0;
    if (run.b0 < kNumSqrtDblMax) {
      slope_lanes(P, S);
      // d b_0 / d theta is the same in every lane.
      for (int32_t i = 0; i < run.nc; ++i)
        for (int32_t l = 0; l < W; ++l) s.a1[i * W + l] = run.ug[i] * run.s0;
      for (int32_t m = 0; m < run.q; ++m)
        for (int32_t l = 0; l < W; ++l) s.a1[(run.nc + m) * W + l] = -run.b0 * run.cg[m * run.dd] / run.L[0];
      for (int32_t l = 0; l < W; ++l) v[l] = s.u[l] * run.c0 * S[l];
      for (int32_t i = 0; i < n; ++i)
        for (int32_t l = 0; l < W; ++l) s.zg[i * W + l] += v[l] * s.a1[i * W + l];
      for (int32_t i = 0; i < n; ++i)
        for (int32_t l = 0; l < W; ++l) s.a2[i * W + l] += run.c0 * s.a1[i * W + l];
    }
  }
  for (int32_t l = 0; l < W; ++l) w[l] = run.p0;

  for (int32_t k = 1; k < d; ++k) {
    const double* row = run.L + k * (k + 1) / 2;
    const double lkk = row[k];
    for (int32_t l = 0; l < W; ++l) {
      double mk = 0.0;
      for (int32_t j = 0; j < k; ++j) mk += row[j] * s.z[j * W + l];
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
        P[l] = PA[l] + width * s.u[k * W + l];
        if (!(P[l] > 0.0 && P[l] < 1.0)) return 1;
      }
      quantile_lanes(P, Z);
      for (int32_t l = 0; l < W; ++l) {
        double z = Z[l];
        if (z < A[l]) z = A[l];
        if (z > B[l]) z = B[l];
        s.z[k * W + l] = z;
      }
    }
    if (run.gradient) {
      density_lanes(B, C);
      if (k < drawn) slope_lanes(P, S);
      for (int32_t l = 0; l < W; ++l) v[l] = k < drawn && B[l] < kNumSqrtDblMax ? s.u[k * W + l] * C[l] * S[l] : 0.0;
      lane_dimension_slope(run, k, B, PB, w, C, v, s);
    }
    for (int32_t l = 0; l < W; ++l) w[l] *= PB[l] - PA[l];
  }

  // Replication by replication, as the scalar path adds them.
  double* pg = run.g->prob_grad;
  for (int32_t l = 0; l < W; ++l) {
    if (run.gradient)
      for (int32_t i = 0; i < n; ++i) pg[i] += s.a2[i * W + l];
    *sum += w[l];
  }
  *state = st;
  return 0;
}
