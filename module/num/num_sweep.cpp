// Sweep generalised inverse and full-rank test (see num_sweep.h).
#include "num/num_limits.h"
#include "num/num_sweep.h"

#include <cmath>
#include <cstring>

#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/rt_array.h"
#include "num/num_ginv.h"
#include "num/num_kernels.h"

namespace {

int64_t packed_size(int32_t n) { return static_cast<int64_t>(n) * (n + 1) / 2; }

}  // namespace

int32_t num_sweep_ginv(double* a, int32_t m, int32_t n, char* status, double reltol, double* work) {
  if (m < 0 || (n != m && n != m + 1)) return 0;
  for (int32_t i = 0; i < m; ++i) work[i] = a[rt_packed_index(i, i)];
  // The pivot tolerance of row i: a fraction of its own diagonal before any
  // sweep, which is the tolerance on the equilibrated matrix, so a column's
  // units never decide its rank. Only a diagonal that is zero (or beyond the
  // range a sweep can square) refuses the pivot outright.
  auto tolerance = [&](int32_t i) {
    const double d = work[i];
    return (kNumSqrtDblMin < std::fabs(d) && std::fabs(d) <= kNumSqrtDblMax) ? d * reltol : d;
  };
  std::memset(status, '0', static_cast<size_t>(n));
  double* scratch = work + n;
  int32_t count = 0;
  for (int32_t i = 0; i < m; ++i) {
    host_sweep(a, i, n, status, scratch, tolerance(i));
    if (status[i] == '1') ++count;
  }
  // A pivot refused before later rows were swept may be accepted now.
  for (int32_t i = 0; i < m; ++i) {
    if (status[i] != '0') continue;
    host_sweep(a, i, n, status, scratch, tolerance(i));
    if (status[i] == '1')
      ++count;
    else if (n == m + 1)
      a[rt_packed_index(m, i)] = 0.0;
  }
  return count;
}

namespace {

// The generalised inverse through a ZSWPN record, in place; 1 when the
// matrix was refused (out of memory ends the step).
int32_t zswpn_inverse(double* a, int32_t n, HostAllocator* allocator, int32_t& rank) {
  int32_t bytes = 0;
  ZSWPN* z = num_zswpn_alloc(allocator, n, nullptr, &bytes, 1);
  // Out of memory is no property of the matrix: it never reads as singular.
  if (z == nullptr) rt_no_memory_end(bytes);
  z->options[1] = 'z';
  std::memset(z->status, '0', static_cast<size_t>(n));
  const int32_t rc = num_zswpn_ginv(a, nullptr, n, n, z);
  rank = z->rank;
  num_zswpn_free(allocator, z);
  return rc;
}

void scale_packed(double* a, const double* scale, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j <= i; ++j) a[rt_packed_index(i, j)] *= scale[i] * scale[j];
}

}  // namespace

// The rank is decided on the equilibrated matrix S A S, S = diag(|a_ii|^-1/2)
// (1 for a zero diagonal), so that the units of the rows never make a
// well-determined matrix look singular; a full-rank result is scaled back
// into the inverse of A. A rank-deficient matrix gets the Moore-Penrose
// inverse of A itself.
int32_t num_ginv_rank_deficient(double* a, int32_t n, HostAllocator* allocator) {
  if (n <= 0) return n == 0 ? 0 : 1;
  const int64_t size = packed_size(n);
  const auto scale_bytes = static_cast<int64_t>(sizeof(double)) * n;
  const auto copy_bytes = static_cast<int64_t>(sizeof(double)) * size;
  auto* scale = allocator != nullptr ? static_cast<double*>(rt_alloc_or_end(allocator, scale_bytes, 0)) : nullptr;
  auto* copy = scale != nullptr ? static_cast<double*>(rt_alloc_or_end(allocator, copy_bytes, 0)) : nullptr;
  int32_t result = 1;
  int32_t rc = 1;
  if (copy != nullptr) {
    for (int32_t i = 0; i < n; ++i) {
      const double d = std::fabs(a[rt_packed_index(i, i)]);
      scale[i] = d > 0 && std::isfinite(d) ? 1.0 / std::sqrt(d) : 1.0;
    }
    std::memcpy(copy, a, static_cast<size_t>(copy_bytes));
    scale_packed(a, scale, n);
    int32_t rank = 0;
    rc = zswpn_inverse(a, n, allocator, rank);
    if (rc == 0 && rank == n) {
      scale_packed(a, scale, n);
      result = 0;
    } else {
      std::memcpy(a, copy, static_cast<size_t>(copy_bytes));
      rc = zswpn_inverse(a, n, allocator, rank);
    }
  }
  if (copy != nullptr) allocator->ops->free(allocator, copy, copy_bytes, 0);
  if (scale != nullptr) allocator->ops->free(allocator, scale, scale_bytes, 0);
  // An untouched matrix must never pass for its own inverse.
  if (rc != 0) {
    const double missing = num_missing();
    for (int64_t k = 0; k < size; ++k) a[k] = missing;
    return 1;
  }
  return result;
}
