// The procedure's allocations that end the step when the host has no
// memory for them.
#include "core/proc_context.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/step_codes.h"
#include "msg_names.h"

void* proc_alloc_or_end(HostAllocator* allocator, int64_t size, int32_t flags) {
  void* block = rt_alloc(allocator, size, flags);
  if (!block) {
    host_msg_issue(msg::no_memory, static_cast<int32_t>(size));
    host_step_end(kStepNoMemory, 0);
  }
  return block;
}
