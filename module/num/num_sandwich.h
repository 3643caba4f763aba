// Two small operations on packed symmetric matrices: the sandwich P·Q·P of
// the robust covariance, and one more row of a lower Cholesky factor for the
// probit likelihood.
#pragma once
#include <cstdint>

// out = P·Q·P, all packed of order n; out is separate from P, Q and work
// (n doubles). n <= 0 does nothing. Returns 0.
int32_t num_packed_sandwich(int32_t n, const double* p, const double* q, double* out, double* work);

// Turns row k of the packed L (rows 0..k−1 already factored, row k still the
// matrix's row) into row k of the lower factor and returns the diagonal
// residual r. L(k, k) = √r when r > tol, else 0 (also for a NaN r, which the
// caller sees as not above its tolerance). k < 0: 0, L untouched.
double num_cholesky_append_row(int32_t k, double* l, double tol);
