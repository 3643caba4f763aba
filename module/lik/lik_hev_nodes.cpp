// The node block of a heteroscedastic extreme value probability: the
// Gauss–Laguerre walks need, at every node, each other row's F_j = e^-E_j
// and D_j, their sum S and g = e^-S. Formed here for all nodes at once, so
// that the set's exponentials run as lanes: first every E_j (a node stops
// at the first E_j at or below -ln DBL_MAX, as lik_hev_node_sum does), then
// the F_j of all nodes, then each node's S with its ceiling, then all g.
// Every value has the bits the walk node by node gives it.
#include <cstdint>

#include "lik/lik_hev_set.h"
#include "num/num_limits.h"

void lik_hev_node_block(const HevSetContext* c) {
  const int32_t rows = c->other_count;
  const int32_t nodes = c->node_count;
  const double* v = c->other_v;
  const double* scale = c->other_s;
  double* const f_all = c->block_f;
  uint8_t* const ok = c->block_ok;
  for (int32_t q = 0; q < nodes; ++q) {
    double* f = f_all + static_cast<int64_t>(q) * rows;
    double* d = c->block_d + static_cast<int64_t>(q) * rows;
    bool adds = c->weights[q] > kNumSqrtDblMin;
    int32_t j = 0;
    if (adds) {
      const double log_x = c->log_nodes ? c->log_nodes[q] : lik_hev_log_node(c->nodes[q]);
      const double t = c->chosen_utility - c->a * log_x;
      for (; j < rows; ++j) {
        const double dj = t - v[j];
        const double e = dj * scale[j];
        if (e <= -kNumLogDblMax) {
          adds = false;
          break;
        }
        f[j] = -e;
        d[j] = dj;
      }
    }
    // What a node without a term leaves: arguments whose exponentials are plain.
    for (; j < rows; ++j) f[j] = 0.0;
    ok[q] = adds ? 1 : 0;
  }
  num_guarded_exp_lanes(f_all, f_all, static_cast<int64_t>(nodes) * rows);
  double* g = c->block_g;
  for (int32_t q = 0; q < nodes; ++q) {
    const double* f = f_all + static_cast<int64_t>(q) * rows;
    double s = 0.0;
    if (ok[q]) {
      for (int32_t j = 0; j < rows; ++j) {
        s += f[j];
        if (s > kNumSqrtDblMax) {
          ok[q] = 0;
          break;
        }
      }
    }
    g[q] = ok[q] ? -s : 0.0;
  }
  num_guarded_exp_lanes(g, g, nodes);
}
