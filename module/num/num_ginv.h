// The ZSWPN record and the generalised inverse of a packed symmetric matrix
// through its singular value decomposition: values at or below a relative
// threshold count as zero, the others are inverted, and the matrix is rebuilt
// from the singular vectors. One record serves any order up to its capacity.
#pragma once
#include <cstdint>

#include "abi/host_types.h"

// Module-internal record (no fixed layout). The tolerance, print and
// determinant fields of the original record are read by nothing and left out.
struct ZSWPN {
  uint8_t use_svd;     // 1 when made for the singular-value path
  char options[3];     // two option letters and a NUL; read by nothing
  void* print_spec;    // stored, not used
  int32_t rank;        // rank found by the last processed call; 0 before
  int32_t capacity;    // largest order served
  char* status;        // capacity characters: '1' kept, '0' dropped, by sorted position
  double* svd_area;    // 2·capacity² doubles: left then right singular vectors
  double* scratch;     // 3·capacity doubles: singular values, then the work vector
};

// A record of capacity n from the allocator, every block cleared (flags
// 0x2002); *bytes_out receives the bytes requested. NULL when the allocator
// is missing, a block cannot be had (the blocks already had are returned),
// or n is negative or so large that a size exceeds INT32_MAX (bytes −1).
ZSWPN* num_zswpn_alloc(HostAllocator* allocator, int32_t n, void* print_spec, int32_t* bytes_out, int32_t use_svd);

// Returns every block with its true size and flags 0. A null record is ignored.
void num_zswpn_free(HostAllocator* allocator, ZSWPN* record);

// Replaces the packed matrix A of the given order by its generalised inverse
// and sets record->rank. 0 when processed; 1 when refused (order above the
// capacity, an element above the cube root of DBL_MAX, a prior status, count
// other than order, or no singular-value area); 2 when the decomposition
// failed (rank 0). On 1 and 2 the matrix and the status are unchanged.
int32_t num_zswpn_ginv(double* a, const char* prior_status, int32_t count, int32_t order, ZSWPN* record);
