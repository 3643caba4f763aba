// The RESTRICT, TEST and BOUNDS state as the parse driver makes it.
#pragma once
#include <cstdint>

#include "abi/host_types.h"

struct RestrictState;

// A new state from ALLOCATOR, hung on the task record; NULL without memory.
RestrictState* proc_restrict_state_create(HostAllocator* allocator, void* reserved);

struct ParserRecord;
struct ParseToken;
struct ActionRecord;

// Restriction actions 41 to 47 (RESTRICT, TEST, BOUNDS): 0 declined or
// handled, 3000 after a bad name range in BOUNDS.
int32_t proc_restrict_action(ParserRecord* parser, ParseToken* token, ActionRecord* action, void* extra);
