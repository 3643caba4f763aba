// The mixed logit's simulated log-likelihood and gradient over the current
// BY group at ModelState.params: per choice set, the probability of its
// chosen row averaged over the R draw vectors of its decision maker, with
// fixed, normal, uniform and lognormal coefficients and normal and uniform
// error components. One evaluation walks the choice sets once and fills
// what its mask asks (lik/lik_eval.h); the routines named after what they
// return are thin calls of it.
//
// Parameters: per coefficient column one (fixed) or a location and a scale
// (random), then one scale per normal and per uniform error component.
// Derivatives are those of the simulated log-likelihood itself, with
// respect to the scaled parameters while the data are scaled.
#pragma once
#include <cstdint>

struct ProcContext;

// One evaluation: 0, or 1 when the pass fails, a draw block is missing or
// cannot be read, or a log-likelihood asked for is not finite.
int32_t sim_mxl_evaluate(ProcContext* ctx, uint32_t mask);

// After a fit failed on an evaluation: when the latest one failed because a
// lognormal coefficient overflowed, the message that names its parameters,
// the draw, the choice set and the exponent; otherwise nothing.
void sim_mxl_explain_failure(ProcContext* ctx);

// The log-likelihood, or the host missing value.
double sim_mxl_loglik(ProcContext* ctx);
// The gradient into ModelState.gradient (and the outer products when
// asked); the objective and the fit statistics are left as they are: 0 or 1.
int32_t sim_mxl_gradient(ProcContext* ctx);

// One choice set held in ModelState.set_rows (`rows` rows of
// ModelState.row_stride doubles), evaluated as if chosen_row (one of them)
// were chosen: its simulated probability into ModelState.set_prob and the
// rows' averaged linear predictors into MxlState.linpred; 0 or 1. draws is
// the set's stored block, read unless the draws are made on the fly; then
// they come from the caller's generator state, which a call with commit 1
// moves on by one block. ec_offset is where the error components lie, counted from a row's
// first coefficient column.
int32_t sim_mxl_prob_pseudo(ProcContext* ctx, int32_t rows, int32_t commit, int32_t* seed, const double* chosen_row,
                            double* work, const double* draws, int32_t ec_offset);
int32_t sim_mxl_prob_halton(ProcContext* ctx, int32_t rows, int32_t commit, double* index, const double* chosen_row,
                            double* work, const double* draws, int32_t ec_offset);
// The gradient of the log of that probability into q[0 .. n-1]; the
// generator state always moves on (failures included for Halton). 0 or 1.
int32_t sim_mxl_grad_pseudo(ProcContext* ctx, int32_t rows, int32_t n, const double* chosen_row, double* work,
                            const double* draws, double* q, int32_t* seed, int32_t ec_offset);
int32_t sim_mxl_grad_halton(ProcContext* ctx, int32_t rows, int32_t n, const double* chosen_row, double* work,
                            const double* draws, double* q, double* index, int32_t ec_offset);
