// One row per model type: everything the estimation driver, the problem
// set-up, the optimiser's callbacks and the fit tables need to know about a
// type. A new model type is one row here and its likelihood routines;
// nothing else in the estimation code branches on the type for these.
#pragma once
#include <cstdint>

#include "lik/lik_eval.h"

struct ProcContext;

// Default starts: coefficients near 0, scales and inclusive values at 1.
inline constexpr double kEstCoefStart = 1e-6;
inline constexpr double kEstScaleStart = 1.0;
// Candidates of a random search, unless the type's row says fewer.
inline constexpr int32_t kEstRandomTries = 1000;

struct ModelTypeRow {
  // The main fit's evaluation (lik/lik_eval.h); NULL while the type has no
  // likelihood: its log-likelihood is missing and its gradient fails, so
  // its fit ends as a failed estimation.
  LikEvaluate evaluate = nullptr;
  // The evaluation of a preliminary fit whose solution starts the main fit
  // (HEV: the conditional logit's basic routines); NULL for none.
  LikEvaluate prelim_evaluate = nullptr;
  // A start of its own before the common start values: it may run the
  // preliminary fit and sizes the main problem; 0 or a step code. NULL: the
  // problem is every parameter.
  int32_t (*prepare)(ProcContext* ctx) = nullptr;
  // The default start of every parameter, before INITIAL= values (NULL:
  // they stay 0). Not called when prepare has made the whole start,
  // INITIAL= included.
  void (*defaults)(ProcContext* ctx) = nullptr;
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
};

// The row of a model type; a type without one gets an empty row.
const ModelTypeRow& est_model_type(int32_t type);
// Puts row in place of the row of type (tests register a type of their
// own) and returns the row that was there; types outside the table are
// refused with an empty row returned.
ModelTypeRow est_model_type_replace(int32_t type, const ModelTypeRow& row);

// The start rules the rows name (est_starts.cpp).
int32_t est_start_hev(ProcContext* ctx);
void est_start_cl(ProcContext* ctx);
void est_start_nl(ProcContext* ctx);
void est_start_mxl(ProcContext* ctx);
void est_start_mnp(ProcContext* ctx);
