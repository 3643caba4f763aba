// Generalised inverse of a packed symmetric matrix (see num_ginv.h).
#include "num/num_ginv.h"
#include "num/num_limits.h"

#include <cmath>
#include <cstring>

#include "host/host_memory.h"
#include "host/rt_array.h"
#include "num/num_blas.h"
#include "num/num_kernels.h"
#include "num/num_svd.h"

namespace {

// Cube root of DBL_MAX: larger elements could overflow the rebuild.
constexpr double kLargestElement = 5.643803094122288e102;
// Scaled by the order and by s[0] before use: order 3 with s[0] = 2 gives a cut of about 6.66e-14.
constexpr double kRelativeCut = 1.110223024625157e-14;

struct Sizes {
  int64_t scratch, status, svd, total;
};

// Allocation and release both take their sizes from here, so a block goes back with the size it
// was requested with. For n = 10 with the SVD area: 240 bytes of scratch, 10 of status and 1600 of
// vectors, plus the record.
Sizes sizes_for(int64_t n, bool svd) {
  Sizes s;
  s.scratch = 3 * n * static_cast<int64_t>(sizeof(double));
  s.status = n;
  s.svd = svd ? 2 * n * n * static_cast<int64_t>(sizeof(double)) : 0;
  s.total = static_cast<int64_t>(sizeof(ZSWPN)) + s.scratch + s.status + s.svd;
  return s;
}

void give_back(HostAllocator* allocator, void* block, int64_t size) {
  if (block != nullptr) allocator->ops->free(allocator, block, size, 0);
}

}  // namespace

ZSWPN* num_zswpn_alloc(HostAllocator* allocator, int32_t n, void* print_spec, int32_t* bytes_out, int32_t use_svd) {
  *bytes_out = 0;
  if (allocator == nullptr) return nullptr;
  // The coarse bound keeps 16n² inside 64 bits; the total decides.
  if (n < 0 || n > 46340 || sizes_for(n, use_svd != 0).total > INT32_MAX) {
    *bytes_out = -1;
    return nullptr;
  }
  const Sizes s = sizes_for(n, use_svd != 0);
  int64_t requested = sizeof(ZSWPN);
  auto* z = static_cast<ZSWPN*>(rt_alloc(allocator, sizeof(ZSWPN), kHostAllocCleared));
  if (z == nullptr) {
    *bytes_out = static_cast<int32_t>(requested);
    return nullptr;
  }
  z->scratch = static_cast<double*>(rt_alloc(allocator, s.scratch, kHostAllocCleared));
  z->status = static_cast<char*>(rt_alloc(allocator, s.status, kHostAllocCleared));
  requested += s.scratch + s.status;
  z->capacity = n;
  z->print_spec = print_spec;
  std::memcpy(z->options, "  ", 3);
  bool complete = z->scratch != nullptr && z->status != nullptr;
  if (complete && use_svd != 0) {
    z->svd_area = static_cast<double*>(rt_alloc(allocator, s.svd, kHostAllocCleared));
    requested += s.svd;
    z->use_svd = 1;
    complete = z->svd_area != nullptr;
  }
  *bytes_out = static_cast<int32_t>(requested);
  // The record came cleared, so a block that was not obtained is still null and the release skips
  // it.
  if (!complete) {
    num_zswpn_free(allocator, z);
    return nullptr;
  }
  return z;
}

void num_zswpn_free(HostAllocator* allocator, ZSWPN* z) {
  if (z == nullptr) return;
  // The sizes are worked out again from capacity, so it must not change during the record's life.
  const Sizes s = sizes_for(z->capacity, z->svd_area != nullptr);
  give_back(allocator, z->scratch, s.scratch);
  give_back(allocator, z->status, s.status);
  give_back(allocator, z->svd_area, s.svd);
  // The record goes last because the block pointers are read from it.
  give_back(allocator, z, sizeof(ZSWPN));
}

int32_t num_zswpn_ginv(double* a, const char* prior_status, int32_t count, int32_t order, ZSWPN* z) {
  if (order > z->capacity || order < 0) return 1;
  if (prior_status != nullptr || count != order || z->use_svd != 1) return 1;
  if (order == 0) {
    z->rank = 0;
    return 0;
  }
  const int32_t packed = static_cast<int32_t>(static_cast<int64_t>(order) * (order + 1) / 2);
  if (std::fabs(a[num_idamax(a, packed)]) > kLargestElement) return 1;

  const int64_t square = static_cast<int64_t>(count) * count;
  double* u = z->svd_area;
  // The offset follows the order of this call, not the capacity: with capacity 4 and order 3, v
  // starts at element 9.
  double* v = z->svd_area + square;
  double* s = z->scratch;
  // The decomposition works on this full square copy, so a stays intact until the rebuild and a
  // failure leaves it unchanged.
  for (int32_t k = 0; k < count; ++k)
    for (int32_t l = 0; l < count; ++l) u[static_cast<int64_t>(k) * count + l] = a[rt_packed_index(k, l)];
  if (num_svd(count, count, u, v, s, z->scratch + count) != 0) {
    z->rank = 0;
    return 2;
  }

  double cut = static_cast<double>(count) * kRelativeCut * s[0];
  // The floor matters for a zero matrix: s[0] = 0 makes the cut 0, and the negated test also
  // replaces a NaN cut.
  if (!(cut > kNumSqrtDblMin)) cut = kNumSqrtDblMin;
  int32_t rank = count;
  for (int32_t i = 0; i < count; ++i) {
    // For order 2 with values 4 and 0 the cut is about 8.9e-14: 4 becomes 0.25 with status '1', 0
    // stays 0 with status '0', and the rank is 1.
    if (s[i] <= cut) {
      s[i] = 0.0;
      z->status[i] = '0';
      --rank;
    } else {
      s[i] = 1.0 / s[i];
      z->status[i] = '1';
    }
  }
  // Element (k, l) combines row k of u, the inverted values and row l of v, so dropped values add
  // nothing. Only l <= k is written, in the order (0,0), (1,0), (1,1).
  int64_t pos = 0;
  for (int32_t k = 0; k < count; ++k)
    for (int32_t l = 0; l <= k; ++l)
      a[pos++] = num_dot3(u + static_cast<int64_t>(k) * count, s, v + static_cast<int64_t>(l) * count, count);
  z->rank = rank;
  return 0;
}
