// Derivatives of one heteroscedastic extreme value set probability. At a
// node x, with F_j = e^-E_j, D_j = V_i - a_i ln x - V_j and g = e^-S:
//   by coefficient k:   g sum_j s_j F_j (x_ik - x_jk)   (the x divided by
//                       the data scales while the data are scaled);
//   by scale s_r:       g (sum over the other rows j of r of F_j D_j
//                        + [r chosen] (-da_i/ds_i) ln x sum_j s_j F_j).
// A scale whose alternative is neither chosen nor among the other rows has
// derivative 0: nothing in the set depends on it.
#include <bit>
#include <cmath>

#include "lik/lik_frame.h"
#include "lik/lik_hev_set.h"
#include "num/num_kernels.h"
#include "num/num_lanes.h"
#include "num/num_limits.h"

namespace {

constexpr double kRaisedValue = 1e-8;

// dg/dtheta / g at a node whose sums node_sum has just formed.
double deriv_factor(const HevSetContext* c, double log_x) {
  const double* s = c->other_s;
  const double* f = c->node_f;
  const int32_t n = c->other_count;
  const int32_t k = c->param_index;
  double sum = 0.0;
  if (c->deriv_kind == kHevDerivCoef) {
    const double xi = c->chosen_x[k];
    const double divisor = c->data_scales ? c->data_scales[k] : 1.0;
    for (int32_t j = 0; j < n; ++j) {
      double d = xi - c->other_x[j][k];
      if (c->data_scales) d /= divisor;
      sum += s[j] * f[j] * d;
    }
    return sum;
  }
  const double* d = c->node_d;
  for (int32_t j = 0; j < n; ++j)
    if (c->other_m[j] == k) sum += f[j] * d[j];
  if (c->chosen_param == k) {
    double u = 0.0;
    for (int32_t j = 0; j < n; ++j) u += s[j] * f[j];
    sum += c->own_rate * log_x * u;
  }
  return sum;
}

// The scale parameter m is neither the chosen alternative's nor any other row's.
bool absent_scale(const HevSetContext* c) {
  if (c->deriv_kind != kHevDerivScale || c->chosen_param == c->param_index) return false;
  for (int32_t j = 0; j < c->other_count; ++j)
    if (c->other_m[j] == c->param_index) return false;
  return true;
}

double node_deriv_at(double w, double log_x, const HevSetContext* c) {
  if (c->stray) return num_missing();
  double s = 0.0;
  if (!lik_hev_node_sum(c, c->chosen_utility - c->a * log_x, &s)) return 0.0;
  const double g = num_guarded_exp(-s);
  if (g == 0.0) return 0.0;
  return w * (g * deriv_factor(c, log_x));
}

// The end of the Laguerre walk: 0 with *p = prob when P and every sum are
// finite, else 1.
int32_t finish_laguerre(double prob, int32_t n, const double* sums, double* p) {
  if (!std::isfinite(prob)) return 1;
  for (int32_t k = 0; k < n; ++k)
    if (!std::isfinite(sums[k])) return 1;
  *p = prob;
  return 0;
}

// The Laguerre branch of lik_hev_integrate, which the adaptive walk never takes.
double node_term_unused(double, double, const HevSetContext*) { return num_missing(); }

}  // namespace

double lik_hev_node_deriv(double w, double x, const HevSetContext* c) { return node_deriv_at(w, lik_hev_log_node(x), c); }

int32_t lik_hev_deriv_integrand(double x, void* user_data, double* value) {
  auto* c = static_cast<HevSetContext*>(user_data);
  *value = 0.0;
  if (!(x > 0.0)) return 1;
  if (x >= kNumLogDblMax) return 0;
  if (c->stray) return 1;
  const double log_x = lik_hev_log_node(x);
  double s = 0.0;
  double v = 0.0;
  if (lik_hev_node_sum(c, c->chosen_utility - c->a * log_x, &s)) {
    const double g = num_guarded_exp(-(x + s));
    if (g != 0.0) v = g * deriv_factor(c, log_x);
  }
  if (c->raise_first && std::fabs(v) < kRaisedValue) {
    v = kRaisedValue;
    c->raise_first = 0;
  }
  *value = v;
  return 0;
}

int32_t lik_hev_set_deriv(HevSetContext* c, double* d) {
  if (!c->stray && absent_scale(c)) {
    *d = 0.0;
    return 0;
  }
  return lik_hev_integrate(c, lik_hev_deriv_integrand, node_deriv_at, d);
}

int32_t lik_hev_laguerre_all(HevSetContext* c, int32_t n, double* p, double* sums) {
  if (c->stray) return 1;
  const int32_t L = c->n_coef;
  const int32_t scales = n - L;
  const int32_t rows = c->other_count;
  const double* s = c->other_s;
  const int32_t* m = c->other_m;
  const double* xi = c->chosen_x;
  // The coefficients' differences do not change from node to node.
  double* diff = c->coef_diff;
  for (int32_t j = 0; j < rows; ++j) {
    for (int32_t k = 0; k < L; ++k) {
      double d = xi[k] - c->other_x[j][k];
      if (c->data_scales) d /= c->data_scales[k];
      diff[static_cast<int64_t>(j) * L + k] = d;
    }
  }
  if (num_lanes.hev != kLanesScalar) {
    lik_hev_node_lanes(c);
    return finish_laguerre(lik_hev_walk_lanes(c, n, sums), n, sums, p);
  }
  lik_hev_node_block(c);
  for (int32_t k = 0; k < n; ++k) sums[k] = 0.0;
  double prob = 0.0;
  // The nodes whose g is not 0, with their s_j F_j, weight and g; per node
  // t holds the L coefficient sums and then the scale sums.
  double* t = c->block_t;
  int32_t used = 0;
  for (int32_t node = 0; node < c->node_count; ++node) {
    if (!c->block_ok[node]) continue;
    const double w = c->weights[node];
    const double g = c->block_g[node];
    prob += w * g;
    if (g == 0.0) continue;
    const double* f = c->block_f + static_cast<int64_t>(node) * rows;
    const double* dv = c->block_d + static_cast<int64_t>(node) * rows;
    double* sf = c->block_sf + static_cast<int64_t>(used) * rows;
    for (int32_t j = 0; j < rows; ++j) sf[j] = s[j] * f[j];
    c->block_w[used] = w;
    c->block_gu[used] = g;
    if (scales > 0) {
      const double log_x = c->log_nodes ? c->log_nodes[node] : lik_hev_log_node(c->nodes[node]);
      double* zs = t + static_cast<int64_t>(c->node_count) * L + static_cast<int64_t>(used) * scales;
      double own = 0.0;
      if (c->chosen_param >= 0) {
        double u = 0.0;
        for (int32_t j = 0; j < rows; ++j) u += sf[j];
        own = c->own_rate * log_x * u;
      }
      // Each scale's sum in a register, its rows in row order: a sum kept
      // in memory and cleared per node waited on the clearing store. A
      // row of another scale adds +0, which leaves a sum from +0 as it is.
      for (int32_t q = 0; q < scales; ++q) {
        double z = 0.0;
        for (int32_t j = 0; j < rows; ++j) {
          const double term = f[j] * dv[j];
          z += m[j] == q ? term : 0.0;
        }
        if (q == c->chosen_param) z += own;
        zs[q] = g * z;
      }
    }
    ++used;
  }
  // Every parameter's sum over the nodes of w (g z), in the walk's order,
  // formed for all nodes at once; by coefficient k,
  // z = t_k = sum_j s_j F_j (x_ik - x_jk), times g as it is formed.
  double* ts = t + static_cast<int64_t>(c->node_count) * L;
  num_matmul_row_scaled(t, c->block_sf, diff, used, rows, L, c->block_gu);
  if (used > 0) {
    num_matmul(sums, c->block_w, t, 1, used, L);
    if (scales > 0) num_matmul(sums + L, c->block_w, ts, 1, used, scales);
  }
  return finish_laguerre(prob, n, sums, p);
}

namespace {

// The raw values at x, formed once per node of the set: e^-(x + S) and
// beside it e^-(x + S) dg/dtheta / g for every parameter, each with the
// bits lik_hev_prob_integrand and lik_hev_deriv_integrand form (before the
// raise of a first tiny value). Only called for 0 < x < ln DBL_MAX and a
// set without a stray alternative.
void node_values(const HevSetContext* c, double x, double* out) {
  const int32_t n = c->memo->n;
  for (int32_t k = 0; k <= n; ++k) out[k] = 0.0;
  const double log_x = lik_hev_log_node(x);
  double s = 0.0;
  if (!lik_hev_node_sum(c, c->chosen_utility - c->a * log_x, &s)) return;
  const double v = num_guarded_exp(-(x + s));
  out[0] = v;
  if (v == 0.0) return;
  const int32_t L = c->n_coef;
  const int32_t rows = c->other_count;
  const double* sj = c->other_s;
  const double* f = c->node_f;
  const double* dj = c->node_d;
  const double* xi = c->chosen_x;
  double* d = out + 1;
  double u = 0.0;
  for (int32_t j = 0; j < rows; ++j) {
    const double sf = sj[j] * f[j];
    u += sf;
    const double* xj = c->other_x[j];
    for (int32_t k = 0; k < L && k < n; ++k) {
      double diff = xi[k] - xj[k];
      if (c->data_scales) diff /= c->data_scales[k];
      d[k] += sf * diff;
    }
    if (c->other_m[j] >= 0 && L + c->other_m[j] < n) d[L + c->other_m[j]] += f[j] * dj[j];
  }
  if (c->chosen_param >= 0 && L + c->chosen_param < n) d[L + c->chosen_param] += c->own_rate * log_x * u;
  for (int32_t k = 0; k < n; ++k) d[k] = v * d[k];
}

// The values at x from the set's memo, formed on the first visit of x.
const double* memo_values(HevSetContext* c, double x) {
  HevNodeMemo* m = c->memo;
  const int32_t width = m->n + 1;
  const uint64_t key = std::bit_cast<uint64_t>(x);
  const uint32_t mask = static_cast<uint32_t>(m->capacity - 1);
  uint32_t slot = static_cast<uint32_t>((key ^ (key >> 29)) * 0x9E3779B97F4A7C15ULL >> 40) & mask;
  for (int32_t probe = 0; probe < m->capacity; ++probe, slot = (slot + 1) & mask) {
    double* values = m->values + static_cast<int64_t>(slot) * width;
    if (m->keys[slot] == key) return values;
    if (m->keys[slot] != 0) continue;
    if (m->used * 2 >= m->capacity) break;
    m->keys[slot] = key;
    ++m->used;
    node_values(c, x, values);
    return values;
  }
  node_values(c, x, m->spare);
  return m->spare;
}

// The integrands of lik_hev_prob_integrand and lik_hev_deriv_integrand,
// their values taken from the memo.
int32_t memo_integrand(double x, HevSetContext* c, int32_t index, double* value) {
  *value = 0.0;
  if (!(x > 0.0)) return 1;
  if (x >= kNumLogDblMax) return 0;
  if (c->stray) return 1;
  double v = memo_values(c, x)[index];
  if (c->raise_first && std::fabs(v) < kRaisedValue) {
    v = kRaisedValue;
    c->raise_first = 0;
  }
  *value = v;
  return 0;
}

int32_t memo_prob_integrand(double x, void* user_data, double* value) {
  return memo_integrand(x, static_cast<HevSetContext*>(user_data), 0, value);
}

int32_t memo_deriv_integrand(double x, void* user_data, double* value) {
  auto* c = static_cast<HevSetContext*>(user_data);
  const int32_t k = c->deriv_kind == kHevDerivCoef ? c->param_index : c->n_coef + c->param_index;
  return memo_integrand(x, c, 1 + k, value);
}

}  // namespace

int32_t lik_hev_adaptive_all(HevSetContext* c, int32_t n, double* p, double* sums) {
  HevNodeMemo* m = c->memo;
  for (int32_t s = 0; s < m->capacity; ++s) m->keys[s] = 0;
  m->used = 0;
  m->n = n;
  c->raise_first = 1;
  if (lik_hev_integrate(c, memo_prob_integrand, node_term_unused, p) != 0) return 1;
  for (int32_t k = 0; k < n; ++k) {
    c->deriv_kind = k < c->n_coef ? kHevDerivCoef : kHevDerivScale;
    c->param_index = k < c->n_coef ? k : k - c->n_coef;
    if (!c->stray && absent_scale(c)) {
      sums[k] = 0.0;
      continue;
    }
    c->raise_first = 1;
    if (lik_hev_integrate(c, memo_deriv_integrand, node_deriv_at, &sums[k]) != 0) return 1;
  }
  return 0;
}
