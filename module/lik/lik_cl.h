// The conditional logit over the current BY group at the current parameter
// vector (ModelState.params): log-likelihood with its null-model term and
// prediction records, gradient with the per-set outer products, and the
// analytic Hessian; and the preliminary twins that a heteroscedastic extreme
// value fit uses for its starting values, which form the exponentials
// without shifting by each set's largest utility and fail where the main
// routines clamp.
//
// Each evaluation walks the data once for whatever its mask asks (see
// lik/lik_eval.h); the other routines are calls of it. Log-likelihoods
// return the value or the host missing value; derivative routines return 0
// with their result in ModelState (gradient, hessian, outer_products) or 1.
// Derivatives are those of the log-likelihood itself, with respect to the
// scaled parameters while the data are scaled.
#pragma once
#include <cstdint>

struct ProcContext;

int32_t lik_cl_evaluate(ProcContext* ctx, uint32_t mask);
double lik_cl_loglik(ProcContext* ctx);
int32_t lik_cl_gradient(ProcContext* ctx);
int32_t lik_cl_hessian(ProcContext* ctx);

int32_t lik_cl_basic_evaluate(ProcContext* ctx, uint32_t mask);
double lik_cl_basic_loglik(ProcContext* ctx);
int32_t lik_cl_basic_gradient(ProcContext* ctx);

// v_i := v_i - m for i < n, and *sum the guarded exponentials of the new
// values (0 for n <= 0, values untouched). Always 0.
int32_t lik_cl_shift_exp(double* v, double m, int32_t n, double* sum);
