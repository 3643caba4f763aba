// The module's own exponential and power functions. Their limits are part of
// the numerical contract: the likelihoods test their exponents against the
// same numbers before calling num_exp.
#pragma once
#include <cstdint>

// Above this num_exp raises the overflow exception and returns +infinity.
inline constexpr double kNumExpRaiseLimit = 709.78271289339;
// Below this num_exp returns 0.
inline constexpr double kNumExpZeroLimit = -708.3964185;
// ln DBL_MAX: the overflow limit the callers and num_pow_status test.
inline constexpr double kNumLogDblMax = 709.782712893384;

// e^x by the rational form of Cody and Waite with a one-constant reduction;
// a NaN is returned as it is, without a raise.
double num_exp(double x);

// a^b for a > 0: integral b by squaring, the rest through log2 in extended
// precision; a result that would overflow is the missing value, one that
// would underflow 0. Any other a gives the missing value.
double num_pow(double a, double b);

// x^y, or the missing value with status 1 (overflow), 2 (negative base with a
// non-integral or huge exponent, or a NaN argument) or 3 (zero base with a
// non-positive exponent); status 0 when the power was formed. Raises nothing.
double num_pow_status(double x, double y, int32_t* status);

// out[i] = num_exp(x[i]) for x[i] below kNumLogDblMax, else 0 (at or above
// it, or a NaN); the count of such lanes, none of which raises. x and out
// may be the same array. The same bits with or without the vector path.
int64_t num_exp_lanes(const double* x, double* out, int64_t n);
