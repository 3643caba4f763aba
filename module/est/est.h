// Estimation, inference and results as the rest of the procedure calls
// them: the estimation driver, the optimiser set-up and release, the
// callbacks the optimisation bridge calls, the fit summary, results and
// tests, the OUTEST= data set and the OUTPUT writer; the prediction record
// and the finite-difference work record. Every routine takes the context
// first unless it is a bridge callback.
#pragma once
#include <cstddef>
#include <cstdint>

#include "abi/nlo_bridge.h"
#include "core/prediction_record.h"

struct ProcContext;
struct StmtRecord;
struct RestrictEquation;
struct HostString;
struct MdlValueText;

// Finite-difference work of the optimiser set-up (ProcContext.fd_work).
struct FdWorkRecord;

// Estimates the current model: 0, or the MODEL statement's failure code
// (1, 112, 1012).
int32_t est_ml_estimate(ProcContext* ctx);
// One run of the driver: the restricted fits of the TEST statements (first
// of two runs) or the fit itself; the codes of est_ml_estimate.
int32_t est_ml_run(ProcContext* ctx);
// Random searches around the bridge's current point for a start (RANDINIT)
// or a restart (ADDRANDOM) point: 0 when a point could be evaluated, 1 when
// none could.
int32_t est_random_start(ProcContext* ctx);
int32_t est_random_restart(ProcContext* ctx);
// The coefficient parameters into and out of the scaled form that the
// likelihoods use while the data are scaled.
void est_scale_params(ProcContext* ctx);
void est_unscale_params(ProcContext* ctx);
// The output group of the optimiser's iteration tables (ProcContext
// optim_group): opening closes an open one first.
void est_open_optimization_group(ProcContext* ctx);
void est_close_optimization_group(ProcContext* ctx);
void est_print_fit_summary(ProcContext* ctx, int32_t show_n);
// 0, or nonzero when the output group and the OUTEST= rows must be skipped.
int32_t est_results_and_tests(ProcContext* ctx);
// The matrix the covariance of the estimates comes from, by COVEST, into
// out (packed, order n; work: 2n doubles): the Hessian (HESSIAN), the outer
// products of the gradient (OP) or the sandwich covariance itself (QML).
// 0, or the failing request's or callback's result, or 1.
int32_t est_covariance(ProcContext* ctx, double* out, int32_t n, double* work);
int32_t est_restricted_fits(ProcContext* ctx, int32_t pass);
// 0; 1 constraint rows or NLOPTIONS failed; 112 bridge_setup failed; 1016.
int32_t est_problem_setup(ProcContext* ctx, int32_t pass, RestrictEquation* test);
// Frees the bound arrays after a failed set-up step and returns `code`.
int32_t est_problem_setup_fail(ProcContext* ctx, int32_t code);
void est_release_problem(ProcContext* ctx, int32_t flag);

// The log-likelihood of the current model at ModelState params, outside
// the bridge, into ModelOptions objective: 0, or 1 when it is not finite.
int32_t est_eval_loglik(ProcContext* ctx);
// At the final point of an HEV fit under the Gauss–Laguerre rule: the
// warning when the rule's probabilities of too many sets do not sum to 1.
void est_hev_rule_check(ProcContext* ctx);
// The ConvergenceStatus table (status 0..3) with its reason text; a failed
// table message ends the step.
void est_print_convergence_status(ProcContext* ctx, HostString* reason, int32_t status);
// The ten goodness-of-fit measures of the fitted model into FitStats.
void est_fit_measures(ProcContext* ctx);
// Tables and test work that the fit summary and the results step call in
// turn: the response profile and goodness of fit after FitSummary; the
// linear-dependency note of the design; the Wald, LR and LM statistics of
// the TEST records; the TestResults table.
void est_print_response_profile(ProcContext* ctx);
void est_print_goodness_of_fit(ProcContext* ctx);
void est_dependency_note(ProcContext* ctx);
// After the covariance: the warnings on estimates that cannot be trusted,
// when the fit separates the choices (every set, or some while estimates
// run away) and when a probit's differenced covariance is at the edge of
// its parameter space. Neither changes an estimate or the step's code.
void est_separation_check(ProcContext* ctx);
// The design rank decided on the coefficients the RESTRICT equalities leave
// free: status characters of dependent columns that a restriction ties down
// become '1' and the rank grows by their count.
void est_restricted_design_rank(ProcContext* ctx);
void est_probit_edge_check(ProcContext* ctx);
// A probit start at which the differences' covariance does not factor
// (not positive definite, or singular within SINGULAR=): true, with its
// standard deviation and correlation parameters and their values ("STD_1 =
// 1, RHO_21 = 5") appended to text, whole items only. False for any other
// start.
bool est_probit_start_singular(ProcContext* ctx, MdlValueText& text);
void est_compute_tests(ProcContext* ctx);
void est_print_test_results(ProcContext* ctx);

// Bridge callbacks: 0, or 1 on failure.
int32_t est_nlo_objective(NloBridge* bridge);
int32_t est_nlo_gradient(NloBridge* bridge);
int32_t est_nlo_hessian(NloBridge* bridge);
int32_t est_nlo_crossproduct(NloBridge* bridge);
int32_t est_nlo_constraints(NloBridge* bridge, int32_t index, double* gradient, double* value);

// Leaves 1012 in ctx->status on failure, 0 otherwise.
void est_outest_define(ProcContext* ctx);
void est_outest_write(ProcContext* ctx, const StmtRecord* model);
// Writes value's decimal digits into text from position, never past
// width; the length of text's first width characters without trailing
// blanks.
int32_t est_append_int(int32_t value, char* text, int32_t position, int32_t width);
// Never writes ctx->status; a failed host service ends the step with 1020.
void est_output_write(ProcContext* ctx, const StmtRecord* output);
