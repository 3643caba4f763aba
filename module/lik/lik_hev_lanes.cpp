// The Gauss–Laguerre walk of a heteroscedastic extreme value set on eight
// lanes where the CPU has AVX-512F and four where it has AVX (the lane
// table's hev entry). Two stages:
//   - the node block with the nodes in the lanes: per row E_j, the
//     overflow stop, F_j = e^-E_j, S with its ceiling and g = e^-S, each
//     lane taking the steps lik_hev_node_block takes for its node (a lane
//     whose node stops keeps the arguments that routine leaves);
//   - the sums over the nodes with the parameters in the lanes: per node
//     its coefficient sums g·sum_j (s_j F_j)(x_ik - x_jk) and its scale
//     sums g·z, each added times the weight to the running sum in node
//     order, as the matrix products of lik_hev_laguerre_all add them.
// Every value is formed by the same operations in the same order as the
// scalar walk, so the bits are the same; the exponentials are
// num_guarded_exp's (num_guarded_exp_avx512 and num_guarded_exp_avx redo a
// block that meets a guard on the scalar routine).
#include <immintrin.h>

#include <cstdint>

#include "lik/lik_hev_set.h"
#include "num/num_exp_avx.h"
#include "num/num_exp_avx512.h"
#include "num/num_lanes.h"
#include "num/num_limits.h"

namespace {

constexpr int32_t kLanes = 8;
constexpr int32_t kAvxLanes = 4;

// GCC 12's AVX-512 headers start some results from an undefined register,
// which -Wmaybe-uninitialized reports inside the header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

__attribute__((target("avx512f"))) inline __mmask8 first_lanes(int32_t count) {
  return count >= kLanes ? static_cast<__mmask8>(0xFF) : static_cast<__mmask8>((1u << count) - 1);
}

__attribute__((target("avx512f"))) inline __m512d negate(__m512d v) {
  return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(v), _mm512_castpd_si512(_mm512_set1_pd(-0.0))));
}

// ln x of each node the lanes hold (0 in a lane past the last node).
__attribute__((target("avx512f"))) __m512d lane_log_nodes(const HevSetContext* c, int32_t q0, __mmask8 lanes) {
  if (c->log_nodes) return _mm512_maskz_loadu_pd(lanes, c->log_nodes + q0);
  alignas(64) double lx[kLanes] = {};
  for (int32_t i = 0; i < kLanes; ++i)
    if (lanes & (1u << i)) lx[i] = lik_hev_log_node(c->nodes[q0 + i]);
  return _mm512_load_pd(lx);
}

// P: the sum over the nodes that add a term of w g, in node order.
double block_prob(const HevSetContext* c) {
  double prob = 0.0;
  for (int32_t q = 0; q < c->node_count; ++q)
    if (c->block_ok[q]) prob += c->weights[q] * c->block_g[q];
  return prob;
}

double node_log(const HevSetContext* c, int32_t q) {
  return c->log_nodes ? c->log_nodes[q] : lik_hev_log_node(c->nodes[q]);
}

__attribute__((target("avx512f"))) void node_lanes_avx512(const HevSetContext* c) {
  const int32_t rows = c->other_count;
  const int32_t nodes = c->node_count;
  const __m512d chosen_utility = _mm512_set1_pd(c->chosen_utility);
  const __m512d a = _mm512_set1_pd(c->a);
  for (int32_t q0 = 0; q0 < nodes; q0 += kLanes) {
    const __mmask8 lanes = first_lanes(nodes - q0);
    const __m512d w = _mm512_maskz_loadu_pd(lanes, c->weights + q0);
    // A node adds a term while its weight is above the floor, no E_j has
    // reached -ln DBL_MAX and S has not passed the ceiling.
    __mmask8 alive = _mm512_mask_cmp_pd_mask(lanes, w, _mm512_set1_pd(kNumSqrtDblMin), _CMP_GT_OQ);
    __mmask8 ok = alive;
    const __m512d t = _mm512_sub_pd(chosen_utility, _mm512_mul_pd(a, lane_log_nodes(c, q0, lanes)));
    __m512d s = _mm512_setzero_pd();
    for (int32_t j = 0; j < rows; ++j) {
      const __m512d dj = _mm512_sub_pd(t, _mm512_set1_pd(c->other_v[j]));
      const __m512d e = _mm512_mul_pd(dj, _mm512_set1_pd(c->other_s[j]));
      alive = _mm512_mask_cmp_pd_mask(alive, e, _mm512_set1_pd(-kNumLogDblMax), _CMP_NLE_UQ);
      // A node that has stopped takes the argument 0 from its stopping row on.
      const __m512d f = num_guarded_exp_avx512(_mm512_maskz_mov_pd(alive, negate(e)));
      s = _mm512_add_pd(s, f);
      ok &= _mm512_cmp_pd_mask(s, _mm512_set1_pd(kNumSqrtDblMax), _CMP_NGT_UQ);
      const int64_t at = static_cast<int64_t>(j) * nodes + q0;
      _mm512_mask_storeu_pd(c->block_f + at, lanes, f);
      _mm512_mask_storeu_pd(c->block_d + at, lanes, dj);
    }
    ok &= alive;
    const __m512d g = num_guarded_exp_avx512(_mm512_maskz_mov_pd(ok, negate(s)));
    _mm512_mask_storeu_pd(c->block_g + q0, lanes, g);
    for (int32_t i = 0; i < kLanes && q0 + i < nodes; ++i) c->block_ok[q0 + i] = (ok >> i) & 1u;
  }
}

__attribute__((target("avx512f"))) double walk_avx512(const HevSetContext* c, int32_t n, double* sums) {
  const int32_t L = c->n_coef;
  const int32_t scales = n - L;
  const int32_t rows = c->other_count;
  const int32_t nodes = c->node_count;
  const double* s = c->other_s;
  const double* f = c->block_f;
  const double* dv = c->block_d;
  for (int32_t k0 = 0; k0 < L; k0 += kLanes) {
    const __mmask8 lanes = first_lanes(L - k0);
    __m512d sum = _mm512_setzero_pd();
    for (int32_t q = 0; q < nodes; ++q) {
      // Only the nodes whose g is not 0 add to the derivatives.
      if (!c->block_ok[q] || c->block_g[q] == 0.0) continue;
      __m512d z = _mm512_setzero_pd();
      for (int32_t j = 0; j < rows; ++j) {
        const double sf = s[j] * f[static_cast<int64_t>(j) * nodes + q];
        const __m512d diff = _mm512_maskz_loadu_pd(lanes, c->coef_diff + static_cast<int64_t>(j) * L + k0);
        z = _mm512_add_pd(z, _mm512_mul_pd(_mm512_set1_pd(sf), diff));
      }
      const __m512d t = _mm512_mul_pd(_mm512_set1_pd(c->block_g[q]), z);
      sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_set1_pd(c->weights[q]), t));
    }
    _mm512_mask_storeu_pd(sums + k0, lanes, sum);
  }
  // Each scale's sum over the rows of its alternative, in row order, then
  // the chosen alternative's own term.
  const __m512i lane = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
  for (int32_t m0 = 0; m0 < scales; m0 += kLanes) {
    const __mmask8 lanes = first_lanes(scales - m0);
    const __mmask8 own_lane = _mm512_cmpeq_epi64_mask(lane, _mm512_set1_epi64(c->chosen_param - m0));
    __m512d sum = _mm512_setzero_pd();
    for (int32_t q = 0; q < nodes; ++q) {
      // Only the nodes whose g is not 0 add to the derivatives.
      if (!c->block_ok[q] || c->block_g[q] == 0.0) continue;
      __m512d z = _mm512_setzero_pd();
      for (int32_t j = 0; j < rows; ++j) {
        const int64_t at = static_cast<int64_t>(j) * nodes + q;
        const __mmask8 row_lane = _mm512_cmpeq_epi64_mask(lane, _mm512_set1_epi64(c->other_m[j] - m0));
        z = _mm512_mask_add_pd(z, row_lane, z, _mm512_set1_pd(f[at] * dv[at]));
      }
      if (own_lane) {
        double u_sum = 0.0;
        for (int32_t j = 0; j < rows; ++j) u_sum += s[j] * f[static_cast<int64_t>(j) * nodes + q];
        const double own = c->own_rate * node_log(c, q) * u_sum;
        z = _mm512_mask_add_pd(z, own_lane, z, _mm512_set1_pd(own));
      }
      const __m512d zs = _mm512_mul_pd(_mm512_set1_pd(c->block_g[q]), z);
      sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_set1_pd(c->weights[q]), zs));
    }
    _mm512_mask_storeu_pd(sums + L + m0, lanes, sum);
  }
  return block_prob(c);
}

#pragma GCC diagnostic pop

// The same steps on four lanes: a lane's mask is all ones, and a masked
// add is an add of the scalar walk's +0 outside the mask.
__attribute__((target("avx"))) inline __m256d avx_first_lanes(int32_t count) {
  return _mm256_cmp_pd(_mm256_set_pd(3.0, 2.0, 1.0, 0.0), _mm256_set1_pd(static_cast<double>(count)), _CMP_LT_OQ);
}

__attribute__((target("avx"))) inline __m256d avx_negate(__m256d v) { return _mm256_xor_pd(v, _mm256_set1_pd(-0.0)); }

__attribute__((target("avx"))) void node_lanes_avx(const HevSetContext* c) {
  const int32_t rows = c->other_count;
  const int32_t nodes = c->node_count;
  const __m256d chosen_utility = _mm256_set1_pd(c->chosen_utility);
  const __m256d a = _mm256_set1_pd(c->a);
  for (int32_t q0 = 0; q0 < nodes; q0 += kAvxLanes) {
    const __m256d lanes = avx_first_lanes(nodes - q0);
    const __m256i store = _mm256_castpd_si256(lanes);
    const __m256d w = _mm256_maskload_pd(c->weights + q0, store);
    __m256d alive = _mm256_and_pd(lanes, _mm256_cmp_pd(w, _mm256_set1_pd(kNumSqrtDblMin), _CMP_GT_OQ));
    __m256d ok = alive;
    alignas(32) double lx[kAvxLanes] = {};
    for (int32_t i = 0; i < kAvxLanes && q0 + i < nodes; ++i) lx[i] = node_log(c, q0 + i);
    const __m256d t = _mm256_sub_pd(chosen_utility, _mm256_mul_pd(a, _mm256_load_pd(lx)));
    __m256d s = _mm256_setzero_pd();
    for (int32_t j = 0; j < rows; ++j) {
      const __m256d dj = _mm256_sub_pd(t, _mm256_set1_pd(c->other_v[j]));
      const __m256d e = _mm256_mul_pd(dj, _mm256_set1_pd(c->other_s[j]));
      alive = _mm256_and_pd(alive, _mm256_cmp_pd(e, _mm256_set1_pd(-kNumLogDblMax), _CMP_NLE_UQ));
      const __m256d f = num_guarded_exp_avx(_mm256_and_pd(alive, avx_negate(e)));
      s = _mm256_add_pd(s, f);
      ok = _mm256_and_pd(ok, _mm256_cmp_pd(s, _mm256_set1_pd(kNumSqrtDblMax), _CMP_NGT_UQ));
      const int64_t at = static_cast<int64_t>(j) * nodes + q0;
      _mm256_maskstore_pd(c->block_f + at, store, f);
      _mm256_maskstore_pd(c->block_d + at, store, dj);
    }
    ok = _mm256_and_pd(ok, alive);
    const __m256d g = num_guarded_exp_avx(_mm256_and_pd(ok, avx_negate(s)));
    _mm256_maskstore_pd(c->block_g + q0, store, g);
    const int bits = _mm256_movemask_pd(ok);
    for (int32_t i = 0; i < kAvxLanes && q0 + i < nodes; ++i) c->block_ok[q0 + i] = (bits >> i) & 1;
  }
}

__attribute__((target("avx"))) double walk_avx(const HevSetContext* c, int32_t n, double* sums) {
  const int32_t L = c->n_coef;
  const int32_t scales = n - L;
  const int32_t rows = c->other_count;
  const int32_t nodes = c->node_count;
  const double* s = c->other_s;
  const double* f = c->block_f;
  const double* dv = c->block_d;
  for (int32_t k0 = 0; k0 < L; k0 += kAvxLanes) {
    const __m256i lanes = _mm256_castpd_si256(avx_first_lanes(L - k0));
    __m256d sum = _mm256_setzero_pd();
    for (int32_t q = 0; q < nodes; ++q) {
      if (!c->block_ok[q] || c->block_g[q] == 0.0) continue;
      __m256d z = _mm256_setzero_pd();
      for (int32_t j = 0; j < rows; ++j) {
        const double sf = s[j] * f[static_cast<int64_t>(j) * nodes + q];
        const __m256d diff = _mm256_maskload_pd(c->coef_diff + static_cast<int64_t>(j) * L + k0, lanes);
        z = _mm256_add_pd(z, _mm256_mul_pd(_mm256_set1_pd(sf), diff));
      }
      const __m256d t = _mm256_mul_pd(_mm256_set1_pd(c->block_g[q]), z);
      sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(c->weights[q]), t));
    }
    _mm256_maskstore_pd(sums + k0, lanes, sum);
  }
  const __m256d lane = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
  for (int32_t m0 = 0; m0 < scales; m0 += kAvxLanes) {
    const __m256i lanes = _mm256_castpd_si256(avx_first_lanes(scales - m0));
    const __m256d own_lane = _mm256_cmp_pd(lane, _mm256_set1_pd(static_cast<double>(c->chosen_param - m0)), _CMP_EQ_OQ);
    const bool has_own = _mm256_movemask_pd(own_lane) != 0;
    __m256d sum = _mm256_setzero_pd();
    for (int32_t q = 0; q < nodes; ++q) {
      if (!c->block_ok[q] || c->block_g[q] == 0.0) continue;
      __m256d z = _mm256_setzero_pd();
      for (int32_t j = 0; j < rows; ++j) {
        const int64_t at = static_cast<int64_t>(j) * nodes + q;
        const __m256d row_lane =
            _mm256_cmp_pd(lane, _mm256_set1_pd(static_cast<double>(c->other_m[j] - m0)), _CMP_EQ_OQ);
        z = _mm256_add_pd(z, _mm256_and_pd(row_lane, _mm256_set1_pd(f[at] * dv[at])));
      }
      if (has_own) {
        double u_sum = 0.0;
        for (int32_t j = 0; j < rows; ++j) u_sum += s[j] * f[static_cast<int64_t>(j) * nodes + q];
        const double own = c->own_rate * node_log(c, q) * u_sum;
        z = _mm256_blendv_pd(z, _mm256_add_pd(z, _mm256_set1_pd(own)), own_lane);
      }
      const __m256d zs = _mm256_mul_pd(_mm256_set1_pd(c->block_g[q]), z);
      sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(c->weights[q]), zs));
    }
    _mm256_maskstore_pd(sums + L + m0, lanes, sum);
  }
  return block_prob(c);
}

}  // namespace

void lik_hev_node_lanes(const HevSetContext* c) {
  if (num_lanes.hev == kLanesAvx512) node_lanes_avx512(c);
  else node_lanes_avx(c);
}

double lik_hev_walk_lanes(const HevSetContext* c, int32_t n, double* sums) {
  return num_lanes.hev == kLanesAvx512 ? walk_avx512(c, n, sums) : walk_avx(c, n, sums);
}
