// The RESTRICT, TEST and BOUNDS state as the parse driver makes it.
#pragma once
#include "abi/host_types.h"

struct RestrictState;

// A new state from ALLOCATOR, hung on the task record; NULL without memory.
RestrictState* proc_restrict_state_create(HostAllocator* allocator, void* reserved);
