// The probability of one row of a heteroscedastic extreme value choice
// set: the Gauss–Laguerre sum over the model's nodes, or the adaptive
// integral of e^-x g(x) over (0, inf).
#include <cmath>

#include "lik/lik_frame.h"
#include "lik/lik_hev_set.h"
#include "num/num_kernels.h"
#include "num/num_lanes.h"
#include "num/num_limits.h"

namespace {

// The first adaptive value below this is raised to it, so that an integral
// whose integrand starts negligibly small is still formed.
constexpr double kRaisedValue = 1e-8;

}  // namespace

namespace {

double node_term_at(double w, double log_x, const HevSetContext* c) {
  if (c->stray) return num_missing();
  double s = 0.0;
  if (!lik_hev_node_sum(c, c->chosen_utility - c->a * log_x, &s)) return 0.0;
  return w * num_guarded_exp(-s);
}

}  // namespace

double lik_hev_node_term(double w, double x, const HevSetContext* c) { return node_term_at(w, lik_hev_log_node(x), c); }

int32_t lik_hev_prob_integrand(double x, void* user_data, double* value) {
  auto* c = static_cast<HevSetContext*>(user_data);
  *value = 0.0;
  if (!(x > 0.0)) return 1;
  if (x >= kNumLogDblMax) return 0;
  if (c->stray) return 1;
  double s = 0.0;
  double v = 0.0;
  if (lik_hev_node_sum(c, c->chosen_utility - c->a * lik_hev_log_node(x), &s)) v = num_guarded_exp(-(x + s));
  if (c->raise_first && std::fabs(v) < kRaisedValue) {
    v = kRaisedValue;
    c->raise_first = 0;
  }
  *value = v;
  return 0;
}

namespace {

// The Laguerre sum of lik_hev_integrate over the node block: the same terms
// in the same order, a node without a term adding nothing.
int32_t laguerre_block(HevSetContext* c, double* p) {
  if (!c->stray) {
    if (num_lanes.hev != kLanesScalar) lik_hev_node_lanes(c);
    else lik_hev_node_block(c);
  }
  double sum = 0.0;
  for (int32_t q = 0; q < c->node_count; ++q) {
    if (c->weights[q] <= kNumSqrtDblMin) continue;
    if (c->stray) {
      *p = num_missing();
      return 1;
    }
    if (!c->block_ok[q]) continue;
    const double term = c->weights[q] * c->block_g[q];
    if (!std::isfinite(term)) {
      *p = num_missing();
      return 1;
    }
    sum += term;
  }
  *p = sum;
  return 0;
}

}  // namespace

int32_t lik_hev_set_prob(HevSetContext* c, double* p) {
  if (c->method != kHevAdaptive && c->block_f) return laguerre_block(c, p);
  return lik_hev_integrate(c, lik_hev_prob_integrand, node_term_at, p);
}
