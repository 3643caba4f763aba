// The glue through which a SortRequest reaches the host's record sort: the
// routines the host may call are wrapped into call descriptors, and every
// descriptor is released after the sort.
#pragma once
#include <cstdint>

#include "abi/host_data.h"

// Status when a call descriptor could not be made; the file stays unsorted.
inline constexpr int32_t kSortGlueFailed = -1;

// Runs host_sort_run on the request: its status, or kSortGlueFailed.
int32_t rt_run_host_sort(SortRequest* req);

// Called back by the host with the request part (byte 0x20 of the request):
// runs the saved first routine, then wraps the routine slots.
int32_t rt_sort_start_trampoline(void* part, void* a, void* b, void* c);
