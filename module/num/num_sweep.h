// Generalised inverses of packed symmetric matrices for the data passes and
// the covariance code: the host's sweep over the leading rows with a relative
// singularity test, and the full-rank test over the ZSWPN inverse.
#pragma once
#include <cstdint>

#include "abi/host_types.h"

// Sweeps rows 0..m−1 of the packed matrix A of order n (n = m, or m + 1
// with a response row that is never a pivot) and returns the pivots swept.
// status (n characters) gets '1' for a swept row, '0' for a refused one;
// work holds 2n doubles. With m < 0 or another n nothing is swept and 0 is
// returned. Row m afterwards holds the regression of the last row on the
// swept rows (0 for a refused one) and a_mm the residual cross-product.
int32_t num_sweep_ginv(double* a, int32_t m, int32_t n, char* status, double reltol, double* work);

// Replaces A (packed, order n) by its Moore–Penrose inverse: 0 at full rank,
// 1 when the rank is below n. Also 1, with every element set to the missing
// value, when the work record cannot be made or the matrix could not be
// inverted (an element too large or a decomposition failure).
int32_t num_ginv_rank_deficient(double* a, int32_t n, HostAllocator* allocator);
