// The restriction state: its constructor and the growth of its arrays.
#include "host/step_codes.h"
#include "msg_names.h"
#include "proc/restrict/restrict_state.h"

#include "core/proc_context.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "proc/restrict/restrict_internal.h"

// Creates the restriction state and supplies the memory its parts are made of. The state must
// exist first, because the block and grow helpers draw on the allocator stored in it. Single
// blocks come from restrict_block, while restrict_grow enlarges arrays and updates the caller's
// capacity. The bound side helpers use the latter to keep lists of symbol pointers; appending does
// not look for duplicates, so a caller wanting each symbol once asks restrict_side_holds first.
RestrictState* proc_restrict_state_create(HostAllocator* allocator, ProcParseAction chained) {
  if (!allocator) return nullptr;
  // Only two fields are set below; the counts, buckets and arrays rely on the cleared record to
  // start at zero and null.
  auto* state = static_cast<RestrictState*>(proc_alloc_or_end(allocator, sizeof(RestrictState), kHostAllocRecordCleared));
  if (!state) return nullptr;
  state->allocator = allocator;
  state->chained = chained;
  proc_task_record()->restrict_state = state;
  return state;
}

void* restrict_block(RestrictState* state, int64_t size, int32_t flags) {
  return proc_alloc_or_end(state->allocator, size, flags);
}

void* restrict_grow(RestrictState* state, void* block, int32_t* capacity, int32_t first, int64_t entry_size) {
  int64_t old_cap = *capacity;
  // A bound side therefore grows from 0 to 16, then 32, then 64 entries.
  int64_t new_cap = old_cap > 0 ? 2 * old_cap : first;
  int64_t new_size = new_cap * entry_size;
  // The capacity is kept in 32 bits: 1073741824 doubled is 2147483648, one more than INT32_MAX, so
  // that case takes the path for missing memory without touching the block.
  void* grown = new_cap > INT32_MAX ? nullptr
                                    : host_mem_realloc(state->allocator, block, old_cap * entry_size, new_size, kHostAllocRecordCleared);
  if (!grown) {
    host_msg_issue(msg::no_memory, new_size);
    host_step_end(kStepNoMemory, 0);
  }
  *capacity = static_cast<int32_t>(new_cap);
  return grown;
}

void restrict_side_append(RestrictState* state, BoundSide* side, RestrictSymbol* symbol) {
  // Growing may move the array, so the returned pointer replaces the old one before the new entry
  // is stored.
  if (side->count == side->capacity)
    side->symbols = static_cast<RestrictSymbol**>(
        restrict_grow(state, side->symbols, &side->capacity, kBoundSideFirst, sizeof(RestrictSymbol*)));
  side->symbols[side->count++] = symbol;
}

bool restrict_side_holds(const BoundSide* side, const RestrictSymbol* symbol) {
  // Comparing addresses is enough, since the symbol table hands out the same symbol again for a
  // name it already holds.
  for (int32_t i = 0; i < side->count; ++i)
    if (side->symbols[i] == symbol) return true;
  return false;
}
