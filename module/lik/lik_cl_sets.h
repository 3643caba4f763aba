// What the conditional-logit derivative routines and their preliminary
// twins share: the probability-weighted mean of a set's rows in the work
// vector, deviations from it, and the set's gradient contribution.
#pragma once
#include <cstdint>

struct LikPass;
struct ProcContext;

// m = the set's largest utility, e_j = exp(V_j - m) guarded into
// utilities2, and *sum their sum; false when the sum is NaN (an overflowed
// or NaN utility), which must not pass as a perfect prediction.
bool lik_cl_set_exponentials(const LikPass* pass, double* sum);
// mean += weight·x, or weight·x/s componentwise when scaled.
void lik_cl_mean_add(const LikPass* pass, double weight, const double* x);
// d = x - mean, or x/s - mean when scaled.
void lik_cl_deviation(const LikPass* pass, double* d, const double* x);
// g_s = x_c - mean behind the packed outer products; gradient += g_s and,
// when asked, outer_products += g_s g_s'.
void lik_cl_add_set_gradient(const LikPass* pass);
// One derivative pass: checks the problem's size, zeroes the results
// (hessian, or gradient and with accumulation the outer products) and the
// mean, and runs the frame with close over rows whose response is tested.
int32_t lik_cl_derivative_pass(ProcContext* ctx, int32_t (*close)(LikPass*, void*), int32_t hessian);
