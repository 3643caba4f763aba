// The heteroscedastic extreme value model over the current BY group at the
// current parameter vector (ModelState.params: the coefficients, then one
// scale per alternative whose scale is not fixed at 1): the log-likelihood
// with its prediction records, and the gradient with the per-set outer
// products, each set's probability an integral over (0, inf) formed by the
// Gauss–Laguerre sum or by the adaptive integrator (ModelState.integration_method).
#pragma once
#include <cstdint>

struct ProcContext;

// One evaluation under the mask of lik/lik_eval.h. A gradient pass also
// forms the log-likelihood; there is no analytic Hessian (asking for one
// fails).
int32_t lik_hev_evaluate(ProcContext* ctx, uint32_t mask);

// The log-likelihood, or the host missing value.
double lik_hev_loglik(ProcContext* ctx);
// 0 with the gradient in ModelState.gradient and the log-likelihood in
// ModelOptions.objective (the missing value on failure), or 1.
int32_t lik_hev_gradient(ProcContext* ctx);

// The rule's accuracy at the current parameter vector: for every set with a
// chosen row, the Gauss–Laguerre probabilities of each of its rows made the
// chosen one, summed (1 for the exact integral).
struct HevRuleCheck {
  double tolerance;   // input: a set misses when its sum is farther than this from 1
  int64_t sets;       // sets summed
  int64_t missed;     // of them, sets that miss
  double worst_sum;   // the sum farthest from 1
};
// 0 with the check filled, 1 when the model is not under the rule or a
// probability fails. ModelOptions.objective is left as it was.
int32_t lik_hev_rule_check(ProcContext* ctx, HevRuleCheck* check);
