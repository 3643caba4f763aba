// The rows of the built-in model types (core/model_kind.h).
#include "est/est_model_types.h"

#include "core/model_records.h"
#include "est/est_layout.h"
#include "lik/lik_cl.h"
#include "lik/lik_hev.h"
#include "lik/lik_nl.h"
#include "model/mdl_technique.h"
#include "msg_names.h"
#include "sim/sim_mnp.h"
#include "sim/sim_mxl.h"

namespace {

// The full search budget of 1000 candidates, taken by the conditional and nested logit rows.
constexpr int32_t kTriesSimple = kEstRandomTries;
// Half the budget, 1000 / 2 = 500 candidates, for the heteroscedastic, mixed logit and probit
// rows. It follows kEstRandomTries, so a change there moves both limits.
constexpr int32_t kTriesCostly = kEstRandomTries / 2;
// OPTMETHOD= values a type takes when none is given.
constexpr int32_t kOptNewtonRaphson = 3;
// Rows with this value also name TECH_QUANEW_PROC, and rows with kOptNewtonRaphson name
// TECH_NEWRAP. The two fields are set separately, so a new default has to change both.
constexpr int32_t kOptQuasiNewton = 1;

// The one row that sets analytic_hessian, and the one that leaves fd_hessian unset. With no
// prepare hook, the driver runs est_start_cl first, then lays INITIAL= values over its result, and
// scales last. Designated initialisers must keep the member order of ModelKind, and a member left
// out takes its default.
const ModelKind kConditionalLogit{.type = MODEL_CL,
                                  .group = "ConditionalLogit",
                                  .title = msg::title_cl_estimates,
                                  .failure = msg::cl_not_estimated,
                                  .opt_method = kOptNewtonRaphson,
                                  .technique = TECH_NEWRAP,
                                  .rank_check = 1,
                                  .dimensions = est_dimensions_cl,
                                  .layout = est_layout_cl,
                                  .evaluate = lik_cl_evaluate,
                                  .loglik = lik_cl_loglik,
                                  .defaults = est_start_cl,
                                  .analytic_hessian = 1,
                                  .fd_kind = NLO_FD_CENTRAL,
                                  .fit_measures = 1,
                                  .random_tries = kTriesSimple,
                                  .reads = kReadsHessfd | kReadsDataScale};

// The prepare hook changes the driver's path: est_ml_run leaves problem_n, main_fit and print_fit
// to est_start_hev, and start_values skips defaults, INITIAL= values and scaling, keeping only its
// size check. A nonzero return from the hook ends the run. As fit_measures is not set, finish_fit
// still computes AIC and SBC but does not call est_fit_measures.
const ModelKind kHeteroExtremeValue{.type = MODEL_HEV,
                                    .group = "HeteroExtremeValue",
                                    .title = msg::title_hev_estimates,
                                    .failure = msg::hev_not_estimated,
                                    .opt_method = kOptQuasiNewton,
                                    .technique = TECH_QUANEW_PROC,
                                    .fd_hessian = 1,
                                    .hev = 1,
                                    .rank_check = 1,
                                    .dimensions = est_dimensions_hev,
                                    .layout = est_layout_hev,
                                    .evaluate = lik_hev_evaluate,
                                    .loglik = lik_hev_loglik,
                                    .prelim_evaluate = lik_cl_basic_evaluate,
                                    .prepare = est_start_hev,
                                    .own_objective = 1,
                                    .fd_kind = NLO_FD_FORWARD,
                                    .random_tries = kTriesCostly,
                                    .reads = kReadsHev | kReadsDataScale};

// The tree flag makes the OUTEST= definition assign utilities to the nest nodes before it names
// the parameter columns; without it that step returns at once. Newton-Raphson is paired here with
// fd_hessian, unlike in the conditional logit row.
const ModelKind kNestedLogit{.type = MODEL_NL,
                             .group = "NestedLogit",
                             .title = msg::title_nl_estimates,
                             .failure = msg::nl_not_estimated,
                             .opt_method = kOptNewtonRaphson,
                             .technique = TECH_NEWRAP,
                             .fd_hessian = 1,
                             .tree = 1,
                             .dimensions = est_dimensions_nl,
                             .layout = est_layout_nl,
                             .evaluate = lik_nl_evaluate,
                             .loglik = lik_nl_loglik,
                             .defaults = est_start_nl,
                             .fd_kind = NLO_FD_CENTRAL,
                             .fit_measures = 1,
                             .random_tries = kTriesSimple,
                             .reads = kReadsNestScales | kReadsDataScale};

// The only row with an explain_failure hook. The driver calls it after the general message when
// the start point, or the first evaluation of a restart, fails; for the other types that call does
// nothing.
const ModelKind kMixedLogit{.type = MODEL_MXL,
                            .group = "MixedLogit",
                            .title = msg::title_mxl_estimates,
                            .failure = msg::mxl_not_estimated,
                            .opt_method = kOptQuasiNewton,
                            .technique = TECH_QUANEW_PROC,
                            .fd_hessian = 1,
                            .dimensions = est_dimensions_mxl,
                            .layout = est_layout_mxl,
                            .evaluate = sim_mxl_evaluate,
                            .loglik = sim_mxl_loglik,
                            .defaults = est_start_table,
                            .explain_failure = sim_mxl_explain_failure,
                            .fd_kind = NLO_FD_FORWARD,
                            .fit_measures = 1,
                            .simulated = 1,
                            .random_tries = kTriesCostly,
                            .reads = kReadsMixed | kReadsDraws | kReadsDataScale};

// Shares est_start_table with the mixed logit, so its starts come from the parameter layout. Its
// reads mask has kReadsUnitVariance and, alone among these rows, lacks kReadsDataScale.
const ModelKind kMultinomialProbit{.type = MODEL_MNP,
                                   .group = "MultinomialProbit",
                                   .title = msg::title_mnp_estimates,
                                   .failure = msg::mnp_not_estimated,
                                   .opt_method = kOptQuasiNewton,
                                   .technique = TECH_QUANEW_PROC,
                                   .fd_hessian = 1,
                                   .probit = 1,
                                   .rank_check = 1,
                                   .dimensions = est_dimensions_mnp,
                                   .layout = est_layout_mnp,
                                   .evaluate = sim_mnp_evaluate,
                                   .loglik = sim_mnp_loglik,
                                   .defaults = est_start_table,
                                   .fd_kind = NLO_FD_FORWARD,
                                   .fit_measures = 1,
                                   .simulated = 1,
                                   .random_tries = kTriesCostly,
                                   .reads = kReadsDraws | kReadsUnitVariance};

// A row takes effect only through this list: one defined above but not entered here is never
// registered by this code. The rows have static storage, so their addresses stay valid for the
// whole process.
const ModelKind* const kBuiltIn[] = {&kConditionalLogit, &kHeteroExtremeValue, &kNestedLogit, &kMixedLogit,
                                     &kMultinomialProbit};

// Once per process; a built-in row refused is a fault of this table, which
// the registry test of every row catches.
bool register_built_in() {
  for (const ModelKind* kind : kBuiltIn) model_kind_register(kind);
  return true;
}

}  // namespace

// Both look-ups pass through here, so neither can search the registry before the built-in rows are
// in it.
const ModelKind* est_model_kind(int32_t type) {
  // A function-local static is initialised on the first call, once even with several threads, so
  // registration does not depend on the initialisation order of other source files.
  static const bool registered = register_built_in();
  (void)registered;
  return model_kind_find(type);
}

// Callers can read a field without testing for a null row, but must still test a hook before
// calling it, as the driver does with prepare and defaults.
const ModelKind& est_model_type(int32_t type) {
  // Static because a reference to it is returned and must outlive the call.
  static const ModelKind kNone{};
  const ModelKind* kind = est_model_kind(type);
  return kind ? *kind : kNone;
}
