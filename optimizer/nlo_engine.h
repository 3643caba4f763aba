// The optimisation module's own state behind one NloBridge: every record the
// bridge points at lives here, together with the arrays bridge_setup makes.
// One object per bridge, created by the entry function and destroyed by
// bridge_terminate.
#pragma once
#include <cstdint>
#include <vector>

#include "abi/nlo_bridge.h"
#include "abi/nlo_records.h"

struct NloEngine {
  NloBridge* bridge = nullptr;

  NloCallbacks callbacks{};
  NloOutputHolder holder{};
  NloOutput output{};
  NloLabelRecord labels{};
  NloOptions options{};
  NloResults results{};
  NloPoint point{};
  NloMatrix matrix{};
  NloIterationState iteration{};
  NloLimits limits{};
  NloConstraintState constraints{};
  NloCovarianceSettings covariance{};

  // Arrays made by bridge_setup; the records above point into them.
  std::vector<double> gradient;
  std::vector<double> packed;
  std::vector<double> best_point;
  std::vector<double> multipliers;
  std::vector<double> std_errors;
  std::vector<int32_t> active_index;

  // What the last run ended with, for the requests: per parameter -1 free,
  // 0 at its lower bound, 1 at its upper, 2 fixed; per row -1 or its
  // position among the active rows; the null-space basis of the active set
  // (n rows, column-major); whether the problem had bounds and rows.
  std::vector<int32_t> bound_status;
  std::vector<int32_t> row_position;
  std::vector<double> null_basis;
  int32_t null_columns = -1;  // -1: no run yet, Z is the identity
  bool had_bounds = false;
  int32_t row_count = 0;
  // Per multiplier entry: its kind (NloActiveKind) and normal (n each).
  std::vector<int32_t> multiplier_kind;
  std::vector<double> active_normals;
  // The covariance request 7 or 2 formed last: its point, kind, packed
  // matrix and standard errors.
  std::vector<double> cov_point;
  int32_t cov_kind = 0;
  std::vector<double> cov_packed;
  std::vector<double> cov_std_errors;
  std::vector<char> cov_inestimable;  // per parameter: a zero row, no standard error
  // Per parameter: 1 when the active set leaves it no freedom (a bound it
  // ended at, a fixed value, restrictions that pin it), so no standard error.
  std::vector<char> cov_held;
  std::vector<double> multiplier_variance;  // with covariance setting +0x61
  // The Hessian the last run confirmed its end point with (packed lower
  // triangle, n(n+1)/2), that point, its objective and gradient: the Hessian
  // and covariance requests at that point take it rather than form it again.
  // Empty when the run did not end confirmed.
  std::vector<double> final_point;
  double final_objective = 0;
  std::vector<double> final_gradient;
  std::vector<double> final_hessian;

  bool problem_ready = false;  // bridge_setup succeeded since the last reset
  int32_t technique = 0;       // the technique bridge_setup chose
};

enum NloActiveKind : int32_t {
  NLO_ACTIVE_LOWER, NLO_ACTIVE_UPPER, NLO_ACTIVE_FIXED, NLO_ACTIVE_DEPENDENT, NLO_ACTIVE_EQ, NLO_ACTIVE_GE,
};

// The engine of a bridge the entry function filled, or NULL.
inline NloEngine* nlo_engine(NloBridge* b) {
  return b ? static_cast<NloEngine*>(b->engine) : nullptr;
}

// Links every record of the engine to the bridge and to each other.
void nlo_link_records(NloEngine& e);
// The option block the entry function and bridge_reset leave.
void nlo_default_options(NloOptions& o);
// Forgets the problem: bounds, constraints, callback slots 0 and 3, the
// output names and flags and the results; the options stay.
void nlo_forget_problem(NloEngine& e);
// Forgets what the last run left for the requests.
void nlo_forget_run(NloEngine& e);
