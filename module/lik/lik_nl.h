// The nested logit over the current BY group at ModelState.params. The
// probability of a set's chosen alternative is the product over the levels
// 1..L of the probability of the branch taken at that level given the node
// above it. A child c of node v has the utility W_c = U(v, first row below
// c) + tau_c ln S_c, with S_c the sum of exp(W) over c's own members; the
// inclusive-value parameter multiplies ln S and the utilities inside the
// sum are not divided by it.
//
// lik_nl_evaluate forms what its mask asks in one pass: per set one upward
// pass builds every utility, exponential and node sum once, the levels'
// probabilities and the prediction records read them, and one downward pass
// gives the set's gradient over all levels. The per-level routines
// (lik_nl_branch_prob, lik_nl_set_gradient) answer for one level of the set
// held in set_rows from the same building blocks.
#pragma once
#include <cstdint>

struct ProcContext;
struct NestTree;

// Result of the per-set routines when two adjacent rows up to the chosen
// row carry the same numeric alternative code.
inline constexpr int32_t kLikNlRepeat = 9;

// The mask of lik/lik_eval.h: 0, or 1 when the pass fails or the
// log-likelihood asked for is not finite.
int32_t lik_nl_evaluate(ProcContext* ctx, uint32_t mask);

// The log-likelihood, or the host missing value.
double lik_nl_loglik(ProcContext* ctx);
// The gradient into ModelState.gradient (and with accumulate_outer set the
// packed sum of the sets' s s' into outer_products): 0, or 1.
int32_t lik_nl_gradient(ProcContext* ctx);

// Level k's branch probability of the set in set_rows (set_row_count rows
// of set_row_stride doubles) into set_prob (missing when it cannot be
// formed): 0, 1 on failure, or kLikNlRepeat.
int32_t lik_nl_branch_prob(ProcContext* ctx, int32_t k);
// The gradient of ln P at level nl_level_work of the set in set_rows into
// set_gradient (the tree's parameter total); nl_branch_flag set when the
// level adds nothing: 0, 1, or kLikNlRepeat.
int32_t lik_nl_set_gradient(ProcContext* ctx);
