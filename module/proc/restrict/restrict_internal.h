// Helpers shared by the files of the restriction state; not for other
// subsystems.
#pragma once
#include <cstdint>

#include "proc/restrict/restrict_state.h"

// First sizes of the growing arrays.
inline constexpr int32_t kRestrictArrayFirst = 4;
inline constexpr int32_t kBoundSideFirst = 16;

// A block of the state's allocator; without memory the step ends with 1016.
void* restrict_block(RestrictState* state, int64_t size, int32_t flags);

// BLOCK of *CAPACITY entries grown to twice as many (FIRST when empty),
// zero-filled past the old entries; without memory the step ends with 1016.
void* restrict_grow(RestrictState* state, void* block, int32_t* capacity, int32_t first, int64_t entry_size);

void restrict_side_append(RestrictState* state, BoundSide* side, RestrictSymbol* symbol);
bool restrict_side_holds(const BoundSide* side, const RestrictSymbol* symbol);
