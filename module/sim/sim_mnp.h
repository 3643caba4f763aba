// The multinomial probit over the current BY group: the error-structure
// matrix from the parameters, each choice set turned into a rectangle
// probability of the differences relative to one alternative c (the
// differenced covariance, its Cholesky factor, the limits), and the
// simulated log-likelihood and gradient that walk the sets once through
// the choice-set frame and the GHK simulator (sim_ghk.h).
//
// Parameters: n_coef coefficients, then one standard deviation per
// alternative in ModelState.std_alt, then one correlation per pair
// (corr_row, corr_col). The set routines read the rows as the
// frame hands them (x of each row, the coefficient columns first), the
// parameters, ModelState.std_corr and the model's alternative codes, and
// write the model's GhkState.
//
// Not here: the draws themselves (model/mdl_draws.h), the simulator.
#pragma once
#include <cstdint>

struct GhkState;
struct ProcContext;

// ModelState.std_corr (packed J x J) from the current parameters: sigma_i
// on the diagonal (1 for the unit-variance alternatives), rho_ij below it
// (0 where the model has no correlation parameter).
void sim_mnp_std_corr(ProcContext* ctx);

// The covariance of the utility differences relative to alternative c, the
// other alternatives renumbered 0 .. J-2 in order: packed ((J-1)J/2
// doubles), or full row by row ((J-1)^2, the lower triangle mirrored).
void sim_mnp_diff_cov(int32_t J, int32_t c, const double* std_corr, double* out);
void sim_mnp_diff_cov_full(int32_t J, int32_t c, const double* std_corr, double* out);

// Whether the covariance of the differences relative to every alternative
// factors at the current parameters with each pivot above SINGULAR=, as a
// set's rectangle needs: when one does not, no set whose chosen
// alternative it is has a probability. Uses the GhkState's factor as
// scratch.
bool sim_mnp_cov_factors(ProcContext* ctx);

// The position of an alternative code among the model's J ascending codes
// (first match of trunc(code), compared as doubles), or -1.
int32_t sim_mnp_alt_position(const int32_t* codes, int32_t J, double code);

// The limits of the set's rectangle relative to alternative c into the
// model's GhkState (upper, lower, and upper_grad when derivatives are
// asked for): 0, or 1 when c has no row or a row's code is unknown.
int32_t sim_mnp_set_limits(ProcContext* ctx, const double* const* rows, int32_t n_rows, int32_t code_column,
                           int32_t c, bool derivatives);

// The set's rectangle relative to alternative c into the model's GhkState:
// Omega and its factor (a pivot at or below SINGULAR= fails), the upper
// limits x_c - x_row times the coefficients, DBL_MAX for an alternative
// without a row, lower limits -DBL_MAX. rows are the set's x, its code at
// x[code_column]. 0, or 1 when c has no row, a row's code is not one of the
// model's, or a pivot fails.
int32_t sim_mnp_set_setup(ProcContext* ctx, const double* const* rows, int32_t n_rows, int32_t code_column, int32_t c);

// The gradient of ln P of alternative c of the set into out (the model's
// parameter count): the rectangle with the limits' and the factor's
// derivatives, then the simulator with want_gradient. The factor is that of
// sim_mnp_set_setup, so the probability (GhkState.probability) equals the
// log-likelihood's. A pivot at or below pivot_floor fails: 0 for the
// gradient alone, SINGULAR= when the log-likelihood is taken from the same
// call. 0, or 1 when the set-up or the simulator fails or the probability
// has no finite reciprocal.
int32_t sim_mnp_set_gradient(ProcContext* ctx, const double* const* rows, int32_t n_rows, int32_t code_column,
                             int32_t c, double pivot_floor, double* out);

// The generator state at which block k of the draws starts, R vectors of
// width uniforms each: the Halton index start + k R, or the seed advanced
// by k R width draws.
double sim_mnp_block_state(int32_t draw_kind, int32_t seed, double halton_start, int32_t R, int32_t width,
                           int64_t k);

// One pass over the BY group at ModelState.params, filling what the mask
// of lik/lik_eval.h asks: the log-likelihood into ModelOptions.objective
// (prediction records in the prediction pass, the null-model term and the
// recount of FitStats.choice_sets), the gradient with the per-set outer
// products. The log-likelihood of a pass that also forms the gradient is
// bit-identical to one formed alone. 0, or 1 when the pass fails, the
// log-likelihood asked for is not finite, or the Hessian is asked for.
int32_t sim_mnp_evaluate(ProcContext* ctx, uint32_t mask);

// The log-likelihood, or the host missing value.
double sim_mnp_loglik(ProcContext* ctx);
// The gradient into ModelState.gradient (and the outer products when
// asked); the objective and the fit statistics are left as they are: 0 or 1.
int32_t sim_mnp_gradient(ProcContext* ctx);
