// Sweep generalised inverse and full-rank test (see num_sweep.h).
#include "num/num_sweep.h"

#include <cmath>
#include <cstring>

#include "host/host_vectors.h"
#include "host/rt_array.h"
#include "num/num_ginv.h"
#include "num/num_kernels.h"

namespace {

constexpr double kLargeDiag = 1.3407807929942596e154;  // √DBL_MAX
constexpr double kTinyDiag = 1.491668147e-154;
constexpr double kRelativeCut = 1.110223024625157e-14;

int64_t packed_size(int32_t n) { return static_cast<int64_t>(n) * (n + 1) / 2; }

}  // namespace

int32_t num_sweep_ginv(double* a, int32_t m, int32_t n, char* status, double reltol, double* work) {
  if (m < 0 || (n != m && n != m + 1)) return 0;
  double largest = -kLargeDiag;
  for (int32_t i = 0; i < m; ++i) {
    work[i] = a[rt_packed_index(i, i)];
    if (std::fabs(work[i]) > largest) largest = std::fabs(work[i]);
  }
  // Small diagonals make the cut relative to the largest of them.
  const double cut = (kTinyDiag < largest && largest < 1.0) ? kRelativeCut * largest : kRelativeCut;
  // The pivot tolerance of row i: a fraction of its diagonal before any sweep.
  auto tolerance = [&](int32_t i) {
    const double d = work[i];
    return (cut < std::fabs(d) && std::fabs(d) <= kLargeDiag) ? d * reltol : d;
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

int32_t num_ginv_rank_deficient(double* a, int32_t n, HostAllocator* allocator) {
  if (n <= 0) return n == 0 ? 0 : 1;
  int32_t bytes = 0;
  ZSWPN* z = num_zswpn_alloc(allocator, n, nullptr, &bytes, 1);
  int32_t rc = 1;
  int32_t rank = 0;
  if (z != nullptr) {
    z->options[1] = 'z';
    std::memset(z->status, '0', static_cast<size_t>(n));
    rc = num_zswpn_ginv(a, nullptr, n, n, z);
    rank = z->rank;
    num_zswpn_free(allocator, z);
  }
  // An untouched matrix must never pass for its own inverse.
  if (rc != 0) {
    const double missing = num_missing();
    const int64_t size = packed_size(n);
    for (int64_t k = 0; k < size; ++k) a[k] = missing;
    return 1;
  }
  return rank < n ? 1 : 0;
}
