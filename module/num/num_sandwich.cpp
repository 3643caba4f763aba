// Packed sandwich product and Cholesky row (see num_sandwich.h).
#include "num/num_sandwich.h"

#include <cmath>

#include "num/num_kernels.h"

namespace {

// Rows of the lower triangle lie end to end: row 2 starts at 3, after 1 + 2 elements.
int64_t row_start(int64_t i) { return i * (i + 1) / 2; }

}  // namespace

int32_t num_packed_sandwich(int32_t n, const double* p, const double* q, double* out, double* work) {
  int64_t pos = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Row i of P·Q.
    for (int32_t j = 0; j < n; ++j) work[j] = num_packed_rows_dot(q + row_start(j), j, p + row_start(i), i, n);
    // P is symmetric, so its row k serves as column k; the product is too, so k stops at i.
    for (int32_t k = 0; k <= i; ++k) out[pos++] = num_packed_row_dot(p + row_start(k), k, work, n);
  }
  return 0;
}

double num_cholesky_append_row(int32_t k, double* l, double tol) {
  if (k < 0) return 0.0;
  double* row_k = l + row_start(k);
  double r = 0.0;
  for (int32_t i = 0; i <= k; ++i) {
    const double* row_i = l + row_start(i);
    // Needs row_k's entries before i already factored, hence ascending i; at i = k it leaves the
    // diagonal minus their squares.
    r = row_k[i] - num_dot(row_i, row_k, i);
    if (i < k)
      row_k[i] = row_i[i] == 0.0 ? 0.0 : r / row_i[i];
    else
      row_k[k] = r > tol ? std::sqrt(r) : 0.0;
  }
  return r;
}
