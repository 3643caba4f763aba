/*
 * Fills in optimiser option defaults, turns a model's bound rows into lower and upper vectors, and
 * sets which tables the optimiser prints. The functions share no state and work only on the blocks
 * and arrays passed to them. The defaults rely on est_option_unset to tell an absent value from a
 * given one.
 */
#include "est/est_setup_values.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "abi/missing.h"
#include "abi/nlo_option_words.h"
#include "abi/nlo_records.h"
#include "num/num_limits.h"

bool est_option_unset(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL;
}

void est_option_defaults(NloOptions* o, double converge) {
  if (est_option_unset(nlo_fconv(*o))) nlo_fconv(*o) = 1e-16;
  if (est_option_unset(nlo_lcepsilon(*o))) nlo_lcepsilon(*o) = 1e-8;
  const double iters = o->max_iterations;
  if (nlo_history_interval(*o) == 0) nlo_history_interval(*o) = iters <= 15 ? -1 : 5;
  // The three cases join without a jump: 25 iterations give 2500 calls, 40 give 4000, and 70 or
  // more give 7000. A NaN count fails both comparisons and also gets 7000.
  if (est_option_unset(o->max_function_calls)) {
    if (iters < 25)
      o->max_function_calls = 2500;
    else if (iters <= 70)
      o->max_function_calls = 100 * iters;
    else
      o->max_function_calls = 7000;
  }
  if (est_option_unset(nlo_gconv(*o))) nlo_gconv(*o) = 1e-8;
  if (est_option_unset(nlo_absfconv(*o))) nlo_absfconv(*o) = 0;
  // A CONVERGE= tighter than 1e-5 carries over and a looser one is capped: 1e-8 stays 1e-8, 1e-3
  // becomes 1e-5. fmin ignores a NaN, so a missing value gives 1e-5.
  if (est_option_unset(nlo_absgconv(*o))) nlo_absgconv(*o) = std::fmin(converge, 1e-5);
  if (est_option_unset(o->objective_bound))
    o->objective_bound = o->maximize != 0 ? kNumSqrtDblMax : -kNumSqrtDblMax;
}

void est_bounds_convert(const double* lower_row, const double* upper_row, bool with_upper, int32_t n,
                        double* lower, double* upper) {
  for (int32_t i = 0; i < n; ++i) {
    lower[i] = -DBL_MAX;
    upper[i] = DBL_MAX;
    if (!is_missing(lower_row[i])) lower[i] = lower_row[i];
    // The flag is tested first, so upper_row is not read, and may be null, when with_upper is
    // false.
    if (with_upper && !is_missing(upper_row[i])) upper[i] = upper_row[i];
    const bool both = lower[i] > -DBL_MAX && upper[i] < DBL_MAX;
    // With bounds 1 and 1.00000001 the tolerance is 2e-8, so lower becomes 1.00000001; crossed
    // bounds 5 and 3 both become 3.
    if (upper[i] < lower[i] || (both && upper[i] <= lower[i] + (std::fabs(lower[i]) + 1) * 1e-8)) lower[i] = upper[i];
  }
}

void est_output_quiet(NloOutput* out) {
  for (const char*& name : out->table_names) name = nullptr;
  out->print_level = 1;
  out->quiet = 1;
}

// Slots outside the list keep their contents, so est_output_quiet has to run first where only
// these tables are wanted.
void est_output_iteration_tables(NloOutput* out) {
  struct Slot {
    NloTableSlot slot;
    const char* name;
  };
  static constexpr Slot kTables[] = {
      {NLO_TABLE_CONVERGENCE_STATUS, "ConvergenceStatus"},
      {NLO_TABLE_INPUT_OPTIONS, "InputOptions"},
      {NLO_TABLE_ITER_HIST, "IterHist"},
      {NLO_TABLE_ITER_START, "IterStart"},
      {NLO_TABLE_ITER_STOP, "IterStop"},
      {NLO_TABLE_LAGRANGE, "Lagrange"},
      {NLO_TABLE_LINCON, "LinCon"},
      {NLO_TABLE_LINCON_DEL, "LinConDel"},
      {NLO_TABLE_LINCON_SOL, "LinConSol"},
      {NLO_TABLE_PARAMETER_ESTIMATES_START, "ParameterEstimatesStart"},
      {NLO_TABLE_PARAMETER_ESTIMATES_RESULTS, "ParameterEstimatesResults"},
      {NLO_TABLE_PROBLEM_DESCRIPTION, "ProblemDescription"},
      {NLO_TABLE_PROJ_GRAD, "ProjGrad"},
  };
  for (const Slot& t : kTables) {
    if (t.slot == NLO_TABLE_LINCON_DEL) out->print_level = 2;
    out->table_names[t.slot] = t.name;
    out->quiet = 0;
  }
}

// For x = -3 and bounds 0 and 10 the result is 5. A bound at or beyond kNumSqrtDblMax in size
// counts as open, which keeps a huge midpoint from being used. A NaN x fails both tests and is
// returned as is.
double est_into_bounds(double x, double lo, double hi, double step) {
  if (x < lo) return hi < kNumSqrtDblMax ? (lo + hi) / 2 : lo + step;
  if (x > hi) return lo > -kNumSqrtDblMax ? (lo + hi) / 2 : hi - step;
  return x;
}
