// The limits of the double range that the module's numerics hold values
// inside, and the exponential guarded by them. Every routine takes these
// names; none writes the numbers itself.
#pragma once
#include "num/num_expow.h"

// √DBL_MIN as the module rounds it: a divisor, probability or base below is
// taken as zero or held at this floor.
inline constexpr double kNumSqrtDblMin = 1.491668147e-154;
// √DBL_MAX: sums and products are held below it; a value beyond counts as
// infinite (unbounded, too large to start from).
inline constexpr double kNumSqrtDblMax = 1.3407807929942596e154;
// √DBL_MAX rounded to 14 digits, a little above it (not the same double):
// the bound the integrator, the continued fractions of the gamma functions
// and the power routine test against.
inline constexpr double kNumRoundedSqrtDblMax = 1.3407807929943e154;
inline constexpr double kNumDblMin = 2.2250738585072014e-308;  // a probability below fails before its log
inline constexpr double kNumDblMax = 1.7976931348623157e308;

// e^x held inside the double range: x above ln DBL_MAX gives DBL_MAX, below
// kNumExpZeroLimit 0, else num_exp(x). A NaN stays a NaN.
inline double num_guarded_exp(double x) {
  if (x > kNumLogDblMax) return kNumDblMax;
  if (x < kNumExpZeroLimit) return 0.0;
  return num_exp(x);
}
