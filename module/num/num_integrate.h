// Integral of a caller's function over [lower, ∞) by the trapezoidal rule
// after the substitution x − lower = e^s: sweeps out from a centre node until
// the terms are negligible, then halves the step until two estimates agree.
// The heteroscedastic extreme value model uses it for its probability and
// derivative integrals.
#pragma once
#include <cstdint>

// The integrand: 0 with *value formed, nonzero on failure.
using NumIntegrand = int32_t (*)(double x, void* user_data, double* value);

// Request and working record of one integration; the caller fills the inputs
// once and may reuse the record, the integrator rewrites the working fields.
struct IntegratorRequest {
  double sum;              // working: running sum of the current sweep
  double eps;              // input: relative tolerance
  double sweep_tol;        // working: eps / 3
  double last_term;        // working: the last weighted term formed, kept between calls
  double reference;        // working: magnitude a boundary term is judged against
  double lower;            // input: lower limit a
  double estimate;         // working: the current trapezoidal estimate
  int32_t left_count;      // working: node counts of the two half-lines
  int32_t right_count;
  int32_t failed;          // input 0; set to 1 when a partial sum overflows
  int32_t strict_boundary; // input: 1 makes a non-negligible boundary term a failure
  double start;            // input: first node's distance from a (or from a itself); the distance is stored back
  double step;             // input: initial step in s
  double cur_step;         // working
  double half_step;        // working
  int32_t max_passes;      // input: most refinement passes
  int32_t passes;          // working
  int32_t node_map;        // input: 2, x = a + u
  int32_t stop_rule;       // input: 0
  double rel_change;       // output: |T_prev − T| / |T| of the last pass
  void* user_data;         // input: passed to the integrand
  NumIntegrand integrand;  // input
  int32_t node_limit;      // input: node totals may reach max(32767, this)
  int32_t boundary_hit;    // output: 1 when a node fell on the lower limit
  double boundary_node;    // output: that node
  double boundary_term;    // output: the last term at that moment
};

// 0 with the integral in *result; 1 on any failure with *result untouched.
// Failures: no integrand or a step that is not positive; an integrand
// status; a value that is missing, NaN or infinite; a node or partial sum
// beyond kNumRoundedSqrtDblMax (the sum also sets failed); a vanishing centre
// term; a set failed flag; a non-negligible term on the boundary of a strict
// request; too many passes or nodes.
int32_t num_integrate(IntegratorRequest* request, double* result);
