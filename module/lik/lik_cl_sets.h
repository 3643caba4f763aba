// What the conditional-logit evaluations and their preliminary twins share:
// the set's exponentials, and the value, gradient and Hessian parts of one
// closed set, each formed from the same exponentials so that one pass over
// the data gives all three with the bits that separate passes would.
#pragma once
#include <cstdint>

struct LikPass;
struct ProcContext;

// m = the set's largest utility, e_j = exp(V_j - m) guarded into
// utilities2, and *sum their sum; false when the sum is NaN (an overflowed
// or NaN utility), which must not pass as a perfect prediction.
bool lik_cl_set_exponentials(const LikPass* pass, double* sum);
// mean += Σ_j w_j·x_j over the set's rows in row order, or w_j·x_j/s
// componentwise when scaled.
void lik_cl_mean_add_set(const LikPass* pass, const double* w);
// d = x - mean, or x/s - mean when scaled.
void lik_cl_deviation(const LikPass* pass, double* d, const double* x);
// g_s = x_c - mean behind the packed outer products; gradient += g_s and,
// when asked, outer_products += g_s g_s'.
void lik_cl_add_set_gradient(const LikPass* pass);

// The parts of a set with exponentials e (utilities2) summing to sum, where
// finite says the sum is not NaN: 0, or 1 to fail the pass.
// ln P of the chosen row into pass->loglik, with the null-model term.
int32_t lik_cl_set_value(LikPass* pass, bool finite, double sum);
// The chosen row's gradient contribution (and its outer product).
int32_t lik_cl_set_gradient(LikPass* pass, bool finite, double sum);
// -sum_j P_j d_j d_j' into ModelState.covariance; sets without a chosen row too.
// The set's deviations form one block, added by one weighted rank-k update
// (lik_cl_hessian.cpp); a set whose deviations are not all finite takes
// the rank-one update of each row, which skips a row holding a missing value.
int32_t lik_cl_set_hessian(LikPass* pass, bool finite, double sum);
// The same by one rank-one update per row, in row order: the reference of
// the block form, which differs from it only in the order of summation.
int32_t lik_cl_set_hessian_rows(LikPass* pass, bool finite, double sum);
// A probability clamped into [kNumSqrtDblMin, 1].
double lik_cl_clamp_prob(double p);

// Before a pass that forms derivatives (mask of lik/lik_eval.h): checks the
// problem's size and zeroes what the mask asks for (gradient, with
// accumulation the outer products, Hessian) and the mean. 0, or 1.
int32_t lik_cl_derivative_start(ProcContext* ctx, uint32_t mask);

// The prediction records of the set (overwrites utilities2).
void lik_cl_write_predictions(LikPass* pass);
