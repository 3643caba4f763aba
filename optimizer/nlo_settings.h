// The run's settings, decoded in one place from the option block: every
// option with its meaning and its default when the block leaves it unset.
#pragma once
#include <cmath>
#include <cstdint>
#include <optional>

#include "abi/nlo_records.h"

// A double option is given unless its exponent bits are all ones.
inline bool nlo_given(double v) { return std::isfinite(v); }
inline bool nlo_given(int32_t v) { return v != NLO_NO_VALUE_OPTION; }

// √DBL_MAX: a bound of this size or more is no bound, and the default
// ABSCONV= is its negative (its value when maximising).
inline constexpr double kNloSqrtDblMax = 1.3407807929942596e154;

// A change of the objective within this share of max(|f|, 1) is rounding:
// no step can show it.
inline constexpr double kNloRoundingGain = 1e-13;

// VSINGULAR=: an eigenvalue of an equilibrated Hessian at most this share
// of the largest is a direction the data do not determine (default 1e-8).
double nlo_vsingular(const NloOptions& o);

// A checked conversion of a double option to int32: nothing for a value
// not given, not integral enough to matter, or out of range.
std::optional<int32_t> nlo_to_int(double v);

// Update codes.
enum NloUpdate : int32_t {
  UPD_DBFGS = 1,
  UPD_DDFP = 2,
  UPD_BFGS = 6,
  UPD_DFP = 7,
  UPD_PB = 11,
  UPD_FR = 12,
  UPD_PR = 13,
  UPD_CD = 14,
};

// Line-search families the LINESEARCH= codes map onto.
enum class NloLineSearchKind { Armijo, Wolfe };

// True for the codes bridge_setup runs; any other code runs as 11.
bool nlo_technique_runnable(int32_t code);
// The update a technique uses: the given one when it belongs to the
// technique, else the technique's default; 0 for techniques without one.
int32_t nlo_update_for(int32_t technique, int32_t given_update);

struct NloCriterion {
  double tol = 0;     // 0 turns the criterion off
  int32_t count = 1;  // successive iterations it must hold
};

struct NloSettings {
  int32_t technique = TECH_QUANEW_PROC;
  int32_t update = UPD_DBFGS;

  // Convergence criteria.
  NloCriterion absgconv;  // max |g_i|
  NloCriterion gconv;     // g'H^-1 g / max(|f|, FSIZE)
  NloCriterion gconv2;    // max_i |g_i| / sqrt(max(|f|, FSIZE) |H_ii|)
  NloCriterion fconv;     // |f - f_prev| / max(|f_prev|, FSIZE)
  NloCriterion fconv2;    // predicted reduction g'H^-1 g / 2; simplex: objective spread
  NloCriterion absfconv;  // |f - f_prev|
  NloCriterion xconv;     // max_i |dx_i| / max(|x_i|, |x_prev_i|, XSIZE); simplex: size
  NloCriterion absxconv;  // ||dx||_2
  double objective_bound = -kNloSqrtDblMax;  // ABSCONV: stop when f <= it
  double fsize = 0;
  double xsize = 0;
  int32_t min_iterations = 0;

  // Limits.
  double max_iterations = 200;
  double max_function_calls = 7000;
  double max_time = INFINITY;  // seconds

  // Hessian.
  int32_t derivative_kind = 0;  // NloDerivativeKind; else the Hessian callback, or central
  bool diagonal_hessian = false;
  bool inhessian = false;       // start from the Hessian at the start point
  double inhessian_value = NAN; // or from this multiple of the identity
  int32_t hescal = 0;

  // Steps and line search.
  NloLineSearchKind line_search = NloLineSearchKind::Wolfe;
  double ls_precision = 0.4;    // curvature condition of the Wolfe search
  double instep = NAN;          // first step length or trust radius; technique default
  double max_step = INFINITY;   // longest step in ||dx||_2
  int32_t max_step_iterations = INT32_MAX;
  double damp_step = NAN;       // first trial at most damp_step times the last step
  int32_t restart = 0;          // conjugate gradients: restart after this many iterations
};

// Decodes the block for technique `technique` (already runnable).
NloSettings nlo_settings_from(const NloOptions& o, int32_t technique);
