// The module's allocation helpers over host allocators (procedure and task
// allocators, pools). The module never uses the platform heap.
#pragma once
#include <cstdint>

#include "abi/host_types.h"

// Slot 0 of the allocator with the arguments unchanged; NULL on failure.
void* rt_alloc(HostAllocator* allocator, int64_t size, int32_t flags);

// Slot 0 with flags 0x2000, then zero-filled. Never returns NULL: on failure
// message 688/2006 with the size, and the step ends with 1016.
void* rt_alloc_zeroed(void* ignored, HostAllocator* allocator, int32_t size);

// Slot 0 with the arguments unchanged. Never returns NULL: on failure
// message 688/2006 with the size, and the step ends with 1016.
void* rt_alloc_or_end(HostAllocator* allocator, int64_t size, int32_t flags);

// Message 688/2006 with the size, and the step ends with 1016.
[[noreturn]] void rt_no_memory_end(int64_t size);

// Slot 1 as free(allocator, block, -1, 4); returns 0.
int32_t rt_free(HostAllocator* allocator, void* block);
