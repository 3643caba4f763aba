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

// num_exp's steps, shared by its scalar and lane forms: below kNumExpTiny
// in size e^x is 1; n = trunc(|x| log2 e + 1/2) with x's sign,
// g = x - n ln 2, z = g^2, p = g (P0 + z (P1 + z P2)),
// q = Q0 + z (Q1 + z Q2), e^x = (1/2 + p / (q - p)) 2^(n+1).
inline constexpr double kNumExpTiny = 2.710505e-20;
inline constexpr double kNumExpLog2e = 1.4426950408889634;
inline constexpr double kNumExpLn2 = 0.6931471805599453;
inline constexpr double kNumExpP0 = 0.25;
inline constexpr double kNumExpP1 = 0.006943600015117929;
inline constexpr double kNumExpP2 = 1.6520330026827912e-05;
inline constexpr double kNumExpQ0 = 0.5;
inline constexpr double kNumExpQ1 = 0.05555386669690012;
inline constexpr double kNumExpQ2 = 0.0004958628849054413;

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

// out[i] = num_guarded_exp(x[i]) (num_limits.h) for i < n, to the bit: eight
// lanes at a time where the host's CPU word has the AVX-512F bit, four where
// it has the AVX bit, the scalar routine for every block that meets a guard.
// x and out may be the same array.
void num_guarded_exp_lanes(const double* x, double* out, int64_t n);
