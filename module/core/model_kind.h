// What a run needs to know of one model type, one row per type: its TYPE=
// value, the texts of its output group, the defaults its MODEL statement
// takes, and the routines and switches of its estimation. The rows live
// with the estimation (module/est/est_model_kinds.cpp); a run looks up its
// model's row once (ProcContext.kind), and nothing else branches on the
// type for what a row says.
#pragma once
#include <cstdint>

#include "host/msg_id.h"

struct ProcContext;
struct LayoutSource;
struct ParamTable;

// Slots of the registry: TYPE= values 1 to kModelKindSlots - 1.
inline constexpr int32_t kModelKindSlots = 8;
// model_kind_register's answer to a row it refuses.
inline constexpr int32_t kModelKindRefused = 1;

// The MODEL options that only some types read, by the bit of
// ModelKind.reads that stands for them; the set-up warns of any given to
// a type whose row lacks its bit (proc/setup/setup_type_options.cpp).
enum ModelReads : uint32_t {
  kReadsMixed = 1u << 0,         // MIXED=
  kReadsHev = 1u << 1,           // HEV= and its sub-options
  kReadsDraws = 1u << 2,         // NSIMUL=, RANDNUM=, HALTONSTART=
  kReadsUnitVariance = 1u << 3,  // UNITVARIANCE=
  kReadsNestScales = 1u << 4,    // SAMESCALE, SPSCALE
  kReadsHessfd = 1u << 5,        // HESSFD
  kReadsDataScale = 1u << 6,     // DATASCALE=
};

struct ModelKind {
  int32_t type = 0;             // the TYPE= value (ModelType)
  const char* group = nullptr;  // the name of the model's output group
  HostMsgId title{};            // the group's label and title
  HostMsgId failure{};          // the note and message of a failed estimation

  // The MODEL statement's defaults: OPTMETHOD= when none is given, the
  // finite-difference Hessian, and the switches of the probit and the
  // heteroscedastic set-up (ModelFlags).
  int32_t opt_method = 0;
  // The technique of a problem under 40 parameters when neither the
  // options nor OPTMETHOD= give one.
  int32_t technique = 0;
  uint8_t fd_hessian = 0;
  uint8_t probit = 0;
  uint8_t hev = 0;
  // The model's alternatives sit in a nest tree.
  uint8_t tree = 0;
  // A rank-deficient design holds its dependent coefficients (the
  // cross-product rank is checked against the coefficients).
  uint8_t rank_check = 0;

  // The sizes of ModelState its parameters need after the first pass
  // (param_count, xpx_dim and the type's own counts): 0 or a step code.
  int32_t (*dimensions)(ProcContext* ctx) = nullptr;
  // Fills the parameter table (core/param_table.h), the one place the
  // order, names, starts, bounds and scaling of the type's parameters are
  // made: 0 or a kLayout* answer.
  int32_t (*layout)(const LayoutSource* source, ParamTable* table) = nullptr;
  // The main fit's evaluation (lik/lik_eval.h).
  int32_t (*evaluate)(ProcContext* ctx, uint32_t mask) = nullptr;
  // The log-likelihood alone, a thin call of evaluate: the objective of a
  // start search and of the final point.
  double (*loglik)(ProcContext* ctx) = nullptr;
  // The evaluation of a preliminary fit whose solution starts the main fit
  // (HEV: the conditional logit's basic routines); NULL for none.
  int32_t (*prelim_evaluate)(ProcContext* ctx, uint32_t mask) = nullptr;
  // A start of its own before the common start values: it may run the
  // preliminary fit and sizes the main problem; 0 or a step code. NULL: the
  // problem is every parameter.
  int32_t (*prepare)(ProcContext* ctx) = nullptr;
  // The default start of every parameter, before INITIAL= values. Not
  // called when prepare has made the whole start, INITIAL= included.
  void (*defaults)(ProcContext* ctx) = nullptr;
  // After the reason a fit failed on an evaluation: what in the type's
  // evaluation failed, when it can say; NULL for none.
  void (*explain_failure)(ProcContext* ctx) = nullptr;
  // The gradient callback forms the objective too and does not count or
  // mark an objective evaluation.
  uint8_t own_objective = 0;
  // Evaluations with kLikHessian exist; otherwise the bridge differences
  // gradients (or values) with fd_kind.
  uint8_t analytic_hessian = 0;
  uint8_t fd_kind = 0;
  // Null-model log-likelihood, fit measures and the goodness-of-fit table.
  uint8_t fit_measures = 0;
  // Likelihood by simulation (the fit summary's draw rows).
  uint8_t simulated = 0;
  // Candidate points of a random start or restart search.
  int32_t random_tries = 0;
  // The type-specific MODEL options the type reads (ModelReads bits).
  uint32_t reads = 0;
};

// Puts kind in its type's slot, in place of any row there: 0, or
// kModelKindRefused for a type outside the slots or a row that lacks its
// group, a text, its dimensions, its layout, its evaluation, its
// log-likelihood or a start (prepare or defaults), so a forgotten entry never
// falls through to another type's path.
int32_t model_kind_register(const ModelKind* kind);
// Empties the slot of type (a test's own type leaves with it).
void model_kind_unregister(int32_t type);
// The row of type, or NULL when none is registered.
const ModelKind* model_kind_find(int32_t type);
