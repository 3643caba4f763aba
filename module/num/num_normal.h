// The standard normal distribution: Φ, the logarithms of Φ, 1 − Φ and the
// density together, the quantile Φ⁻¹, and the chi-square upper tail. Pure
// functions; they test exponents before calling num_exp, so they never raise.
#pragma once
#include <cstdint>

// Φ(x); exactly 0 or 1 far in the tails, and a NaN x is returned.
double num_normal_cdf(double x);

// log Φ(x), log(1 − Φ(x)) and log φ(x). Returns 0, or 1 (log_cdf and log_sf
// not written) when the Mills ratio fails or x is a NaN.
int32_t num_log_normal_probs(double x, double* log_cdf, double* log_sf, double* log_pdf);

// Φ⁻¹(p) for 0 <= p <= 1; the missing value for any other p or a NaN.
// −37.51776241585513 when the deep-tail Newton iteration fails.
double num_normal_quantile(double p);

// P(χ²_df > x), or the missing value when it cannot be formed.
double num_chisq_upper(double x, int32_t df);

// num_normal_quantile(p[i]) into z[i] for i < n, bit for bit. Where the CPU
// has AVX the central region (both tails beyond 0.01 left out) is formed
// four lanes at a time with the scalar routine's operations in its order;
// the logarithm and every other lane are the scalar routine's own.
void num_normal_quantile_lanes(const double* p, double* z, int64_t n);
