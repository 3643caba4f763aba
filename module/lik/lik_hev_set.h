// What the heteroscedastic extreme value routines share inside the
// likelihood library: the choice-set record that the probability and
// derivative integrands read, the per-run work arrays, and the set-level
// routines. Nothing here is called from outside module/lik but the tests.
//
// For the row i whose probability is formed, with a_i = 1/s_i and for every
// other row j of the set (a row whose response truncates to 0, under RANK
// one that does not truncate to 1):
//   E_j(x) = (V_i - a_i ln x - V_j) s_j,  S = sum_j e^-E_j,  g = e^-S,
//   P_i = integral over (0, inf) of e^-x g(x) dx,
// by the Gauss–Laguerre sum over the model's nodes or by num_integrate.
#pragma once
#include <cmath>
#include <cstdint>

#include "lik/lik_frame.h"
#include "num/num_integrate.h"
#include "num/num_kernels.h"
#include "num/num_limits.h"

struct LikPass;
struct ProcContext;

// Methods of the set probability and its derivatives.
inline constexpr int32_t kHevAdaptive = 2;  // num_integrate; any other value: the Laguerre sum

// Scale parameter index of an alternative whose scale is fixed at 1, and of
// a row whose alternative is none of the model's.
inline constexpr int32_t kHevUnitScale = -1;
inline constexpr int32_t kHevStray = -2;

// The derivative kinds.
inline constexpr uint8_t kHevDerivCoef = 0;
inline constexpr uint8_t kHevDerivScale = 1;

// The values of one set's adaptive integrands at the nodes met so far: the
// probability's and every derivative's are formed together at a node's
// first visit and read back by the later integrals of the set, which walk
// the same nodes. An open-addressing table keyed by the node's bits, at
// most half full; past that the values are formed into spare each time.
struct HevNodeMemo {
  int32_t capacity;   // slots, a power of 2
  int32_t used;
  int32_t n;          // derivatives per node (the values hold n + 1)
  uint64_t* keys;     // capacity: the node's bits, 0 for an empty slot
  double* values;     // capacity·(n + 1)
  double* spare;      // n + 1
};

struct HevSetContext {
  // Fixed for a pass.
  uint8_t has_unit_scales;  // a UNITSCALE= list is given
  uint8_t deriv_kind;       // kHevDerivCoef or kHevDerivScale
  uint8_t raise_first;      // the adaptive integrand raises its first tiny value to 1e-8
  uint8_t stray;            // an alternative of the current probability is not the model's
  int32_t method;
  int32_t n_coef;           // L
  int32_t param_index;      // k (coefficient) or m (scale parameter)
  int32_t node_count;
  const double* nodes;
  const double* weights;
  const double* log_nodes;    // ln of each node, formed once per pass; NULL: formed per call
  const double* data_scales;  // regressor divisors while the data are scaled, else NULL
  IntegratorRequest* request; // the pass's request, or NULL
  HevNodeMemo* memo;          // the gradient pass's node values under the adaptive integrator, or NULL
  // The current probability.
  double chosen_utility;    // V_i
  double a;                 // a_i
  double own_rate;          // -da_i/ds_i: a_i^2, or -1e14 in the clamp below 1e-7
  int32_t chosen_param;     // scale parameter of the chosen alternative, kHevUnitScale when fixed
  int32_t other_count;
  const double* chosen_x;   // x of the chosen row
  const double* other_v;    // V_j of the other rows, in set order
  const double* other_s;    // s_j
  const int32_t* other_m;   // their scale parameters (kHevUnitScale when fixed)
  const double* const* other_x;
  double* node_f;           // work: F_j at one node
  double* node_d;           // work: D_j at one node
  double* node_z;           // work: one sum per scale parameter at one node
  // The node block of the Gauss–Laguerre walks (lik_hev_node_block), NULL
  // where the walk goes node by node: per node q its F_j and D_j at
  // block_f/block_d + q·other_count (by row on the lane path), g = e^-S at block_g[q], and block_ok[q]
  // 1 where the node adds a term (its weight above the probability floor and
  // lik_hev_node_sum true).
  double* block_f;          // node_count·J
  double* block_d;          // node_count·J
  double* block_g;          // node_count
  uint8_t* block_ok;        // node_count
  double* coef_diff;        // J·L: x_ik - x_jk of each other row j (divided by the data scales)
  // The fused walk's products over the nodes it uses: s_j F_j; each node's
  // L coefficient sums (s_j F_j)·coef_diff, then past node_count·L its
  // scale sums, both scaled by g; each node's weight and g.
  double* block_sf;         // node_count·J
  double* block_t;          // node_count·n
  double* block_w;          // node_count
  double* block_gu;         // node_count: g of the nodes used
};

// The work arrays of one model run, from the per-model pool on the first
// pass that needs them (grown only when a later problem needs more).
struct HevWork {
  int32_t alt_capacity;     // J
  int32_t n;                // parameters
  int32_t* alt_param;       // J: scale parameter per position of ModelState.alternatives
  int32_t* row_param;       // J: scale parameter of each row of the set, or kHevStray
  double* row_scale;        // J: s of each row
  double* other_v;          // J
  double* other_s;          // J
  int32_t* other_m;         // J
  const double** other_x;   // J
  double* node_f;           // J
  double* node_d;           // J
  double* node_z;           // n
  double* sums;             // n: the set's derivatives
  HevNodeMemo memo;         // the adaptive gradient's node values, for n derivatives
  int32_t node_capacity;
  double* log_nodes;        // node count: ln of each Laguerre node
  // The node block (lik_hev_node_work) for block_nodes nodes, block_alts
  // rows and block_n parameters.
  int32_t block_nodes;
  int32_t block_alts;
  int32_t block_n;
  double* block_f;          // block_nodes·block_alts
  double* block_d;          // block_nodes·block_alts
  double* block_g;          // block_nodes
  uint8_t* block_ok;        // block_nodes
  double* coef_diff;        // block_alts·block_n
  double* block_sf;         // block_nodes·block_alts
  double* block_t;          // block_nodes·block_n
  double* block_w;          // block_nodes
  double* block_gu;         // block_nodes
};

HevWork* lik_hev_work(ProcContext* ctx, int32_t n);
// The work's log_nodes filled for the model's rule (room grown as needed).
void lik_hev_log_nodes(ProcContext* ctx, HevWork* work, const double* nodes, int32_t count);
// The work's node block with room for count nodes of the work's rows and
// parameters (kept when it has it).
void lik_hev_node_work(ProcContext* ctx, HevWork* work, int32_t count);

// The scale parameter of each position of the model's sorted alternatives:
// without a UNITSCALE= list the first is fixed and position p takes p - 1;
// with one, listed alternatives are fixed and the c-th unlisted one takes
// c - 1. Returns the number of scale parameters.
int32_t lik_hev_scale_layout(const int32_t* alternatives, int32_t alt_count, const int32_t* unit_scales,
                             int32_t unit_count, int32_t* alt_param);

// a_i from s_i; with a UNITSCALE= list an s_i below 1e-7 falls linearly
// from 1e7 to 0 instead of growing as 1/s_i. *own_rate = -da_i/ds_i.
double lik_hev_inverse_scale(double s, bool has_unit_scales, double* own_rate);

// ln x, or the exponential's lower limit for x at or below DBL_MIN.
double lik_hev_log_node(double x);

// w g(x); 0 on overflow; the missing value for a stray alternative.
double lik_hev_node_term(double w, double x, const HevSetContext* c);
// e^-x g(x) for num_integrate: 0 ok, 1 failure.
int32_t lik_hev_prob_integrand(double x, void* user_data, double* value);
// 0 with *p the probability of the chosen row, 1 on failure. The Laguerre
// sum takes the node block where the context has one, with the bits of the
// walk node by node.
int32_t lik_hev_set_prob(HevSetContext* c, double* p);

// w dg/dtheta at x for the parameter of deriv_kind and param_index; 0 on
// overflow; the missing value for a stray alternative.
double lik_hev_node_deriv(double w, double x, const HevSetContext* c);
// e^-x dg/dtheta for num_integrate: 0 ok, 1 failure.
int32_t lik_hev_deriv_integrand(double x, void* user_data, double* value);
// 0 with *d = dP/dtheta, 1 on failure. The scale of an alternative that is
// neither chosen nor in another row has derivative 0, formed without a sum.
int32_t lik_hev_set_deriv(HevSetContext* c, double* d);

// One integral of the set by its method: num_integrate over integrand, or
// the Gauss-Laguerre sum of node_term(w, ln x, c) over the nodes whose
// weight is above the probability floor. 0 with *out, or 1 with *out
// missing when the integrator fails or a term is not finite.
template <class NodeTerm>
int32_t lik_hev_integrate(HevSetContext* c, NumIntegrand integrand, NodeTerm node_term, double* out) {
  if (c->method == kHevAdaptive) {
    IntegratorRequest* r = c->request;
    double value = num_missing();
    r->integrand = integrand;
    r->user_data = c;
    if (num_integrate(r, &value) != 0 || r->failed != 0) {
      *out = num_missing();
      return 1;
    }
    *out = value;
    return 0;
  }
  double sum = 0.0;
  for (int32_t k = 0; k < c->node_count; ++k) {
    if (c->weights[k] <= kNumSqrtDblMin) continue;
    const double log_x = c->log_nodes ? c->log_nodes[k] : lik_hev_log_node(c->nodes[k]);
    const double term = node_term(c->weights[k], log_x, c);
    if (!std::isfinite(term)) {
      *out = num_missing();
      return 1;
    }
    sum += term;
  }
  *out = sum;
  return 0;
}

// The Laguerre sum of P and of all n derivatives in one walk over the
// node block (the context must have one): each node's F_j, S and e^-S are
// formed once, by lanes where the lane table has a path for it. sums gets
// the n derivatives. 0, or 1 when a term is not finite or an alternative is
// stray.
int32_t lik_hev_laguerre_all(HevSetContext* c, int32_t n, double* p, double* sums);

// The adaptive integrals of P and of all n derivatives, each the one
// lik_hev_set_prob or lik_hev_set_deriv gives (to the bit), the integrand
// values of a node formed once for all of them through the context's memo
// (which it clears). 0, or 1 on the first failure.
int32_t lik_hev_adaptive_all(HevSetContext* c, int32_t n, double* p, double* sums);

// Fills the context's node block for the current probability: every node's
// F_j, D_j, e^-S and whether it adds a term, as lik_hev_node_sum and
// num_guarded_exp give them node by node, the exponentials of all nodes
// formed by lanes.
void lik_hev_node_block(const HevSetContext* c);

// The same node block by lanes, on the lane table's AVX and AVX-512 paths
// (lik_hev_lanes.cpp): block_g and block_ok as lik_hev_node_block gives
// them, but F_j and D_j by row, node q of row j at j·node_count + q.
void lik_hev_node_lanes(const HevSetContext* c);
// lik_hev_laguerre_all's sums over the block lik_hev_node_lanes formed (and
// coef_diff), with their bits: sums gets the n derivatives; returns P.
double lik_hev_walk_lanes(const HevSetContext* c, int32_t n, double* sums);

// S(x) over the other rows for t = V_i - a_i ln x, keeping each row's
// F_j = e^-E_j and D_j = t - V_j in c->node_f and c->node_d. false when a
// term would overflow (E_j at or below -ln DBL_MAX) or S passes the sum
// ceiling: g(x) is then 0. A NaN travels into S.
inline bool lik_hev_node_sum(const HevSetContext* c, double t, double* sum) {
  double s = 0.0;
  const double* v = c->other_v;
  const double* scale = c->other_s;
  double* f = c->node_f;
  double* d = c->node_d;
  for (int32_t j = 0; j < c->other_count; ++j) {
    const double dj = t - v[j];
    const double e = dj * scale[j];
    if (e <= -kNumLogDblMax) return false;
    const double fj = num_guarded_exp(-e);
    s += fj;
    if (s > kNumSqrtDblMax) return false;
    f[j] = fj;
    d[j] = dj;
  }
  *sum = s;
  return true;
}
