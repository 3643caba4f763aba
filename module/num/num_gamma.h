// Log gamma, the regularized incomplete gamma function and the helpers the
// normal-distribution routines use: Stirling's remainder, log1p and the
// Mills ratio. Failures are told by return values and fixed outputs.
#pragma once
#include <cstdint>

// The remainder of Stirling's series for log Γ(x), six terms.
double num_stirling_corr(double x);
// log Γ(x); −99 for x at or below the smallest normal double.
double num_lgamma(double x);
// log(1 + x), accurate for small x.
double num_log1p(double x);
// (1 − Φ(x))/φ(x). Returns 0, or 1 when the continued fraction (x >= 5) did
// not settle in 100 steps; ratio then holds the last convergent.
int32_t num_mills_ratio(double x, double* ratio);
// The continued fraction of num_mills_ratio, with the number of steps made.
int32_t num_mills_fraction(double x, double* ratio, int32_t* steps);
// P(s, x), Q(s, x) = 1 − P and the density x^(s−1)·e^(−x)/Γ(s). Returns 0, or
// 1 with P = Q = −2 and density 0 for a negative or NaN argument, s = +∞, or
// a series or continued fraction that did not converge.
int32_t num_incgamma(double x, double s, double* p, double* q, double* density);
