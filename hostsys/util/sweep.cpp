// The host's sweep operator on a packed symmetric matrix (vector 11 entry 2):
// one pivot at a time, in place, with a status string that records which
// rows are swept so that sweeping a pivot twice restores the matrix.
#include <cmath>
#include <string>

#include "env/host_entries_impl.h"
#include "msg/messages.h"

namespace {

int64_t packed_index(int64_t i, int64_t j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// Whether the pivot's diagonal d passes the test of tol. A NaN diagonal or
// tolerance fails it: sweeping would spread the NaN over the matrix.
bool pivot_accepted(double d, double tol) {
  if (tol >= 0.0) return d > tol;
  if (tol < 0.0) return std::fabs(d) > -tol;
  return false;
}

}  // namespace

namespace host_impl {

void host_sweep(double* a, int32_t k, int32_t n, char* status, double* work, double tol) {
  if (k < 0 || k >= n) host_misuse(9040, {k, n});
  const int64_t kk = packed_index(k, k);
  const double d = a[kk];
  if (!pivot_accepted(d, tol)) return;
  const bool swept = status[k] == '1';
  // work[x] = the old element linking x to the pivot, with the sign each
  // side of the update needs: p for rows above, q for columns beyond.
  for (int32_t x = 0; x < n; ++x) work[x] = x == k ? 0.0 : a[packed_index(x, k)];
  auto differs = [&](int32_t x) { return (status[x] == '1') != swept; };
  for (int32_t i = 0; i < n; ++i) {
    if (i == k) continue;
    const double p = (i < k && differs(i)) ? -work[i] : work[i];
    double* row = a + packed_index(i, 0);
    for (int32_t j = 0; j <= i; ++j) {
      if (j == k) continue;
      const double q = (j > k && differs(j)) ? -work[j] : work[j];
      row[j] -= p * q / d;
    }
  }
  for (int32_t x = 0; x < n; ++x) {
    if (x < k) a[packed_index(k, x)] = -work[x] / d;
    if (x > k) a[packed_index(x, k)] = work[x] / d;
  }
  a[kk] = 1.0 / d;
  status[k] = swept ? '0' : '1';
}

}  // namespace host_impl
