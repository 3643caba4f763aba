// Growth of the entry arrays the statement actions fill (effects, items,
// names): by 10 entries, or by half the size once that is more, whenever
// at most one entry would be left free.
#include <algorithm>
#include <cstring>

#include "core/proc_context.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/step_codes.h"
#include "proc/stmt/stmt_state.h"

namespace {

constexpr int32_t kGrowBy = 10;

}  // namespace

void* proc_grow_array(void* entries, int32_t* capacity, int32_t index, int32_t entry_size,
                      HostAllocator* allocator) {
  int64_t old_capacity = *capacity;
  if (old_capacity > 0 && entries && index < old_capacity - 1) return entries;
  // Grow until INDEX fits with one entry left free, so a caller that jumps
  // ahead never writes past the end.
  // Small arrays grow by 10 entries; a long one by half its size, so that
  // a statement of many names or numbers is collected in linear time.
  int64_t wanted = old_capacity > 0 ? old_capacity + std::max<int64_t>(kGrowBy, old_capacity / 2) : kGrowBy;
  while (index >= wanted - 1) wanted += kGrowBy;
  void* grown = wanted <= INT32_MAX ? rt_alloc(allocator, wanted * entry_size, kHostAllocCleared) : nullptr;
  if (!grown) {
    // The old array stays the caller's, unchanged. Out of memory is no
    // fault of the statement.
    proc_no_memory(wanted * entry_size);
    host_step_end(kStepNoMemory, 0);
    return nullptr;
  }
  if (entries && old_capacity > 0) {
    std::memcpy(grown, entries, static_cast<size_t>(old_capacity * entry_size));
    allocator->ops->free(allocator, entries, old_capacity * entry_size, 0);
  }
  *capacity = static_cast<int32_t>(wanted);
  return grown;
}

void* proc_grow_entries(void* entries, int32_t* capacity, int32_t index, HostAllocator* allocator) {
  return proc_grow_array(entries, capacity, index, static_cast<int32_t>(sizeof(VarListEffect)), allocator);
}
