// Work blocks of the restricted fits and the hypothesis tests, from the
// per-BY-group pool.
#pragma once
#include <cstdint>

struct ProcContext;

// COUNT zeroed doubles; a size beyond the allocator's reach or no memory
// gives message 688/2006 and ends the step with 1016.
double* est_test_doubles(ProcContext* ctx, int64_t count);
// COUNT zeroed characters, the same way.
char* est_test_chars(ProcContext* ctx, int64_t count);

// Elements of a packed symmetric matrix of order n.
inline int64_t est_packed_count(int64_t n) { return n * (n + 1) / 2; }
