// The procedure's allocations that end the step when the host has no
// memory for them.
#include <cstdint>

#include "core/proc_context.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/step_codes.h"
#include "msg_names.h"

// Reports refused memory with the byte count requested; the two allocators below also end the step
// when they detect that a request cannot be met.
void proc_no_memory(int64_t size) { host_msg_issue(msg::no_memory, size); }

void* proc_alloc_or_end(HostAllocator* allocator, int64_t size, int32_t flags) {
  void* block = rt_alloc(allocator, size, flags);
  if (!block) {
    proc_no_memory(size);
    host_step_end(kStepNoMemory, 0);
  }
  return block;
}

void* proc_pool_zeroed(HostAllocator* pool, int64_t count, int64_t size) {
  // The product is 64-bit so that the limit is tested before the narrowing cast: 400,000,000
  // elements of 8 bytes need 3,200,000,000, above 2,147,483,647.
  const int64_t bytes = count * size;
  if (bytes > INT32_MAX) {
    host_msg_issue(msg::no_memory, bytes);
    host_step_end(kStepNoMemory, 0);
  }
  return rt_alloc_zeroed(nullptr, pool, static_cast<int32_t>(bytes));
}
