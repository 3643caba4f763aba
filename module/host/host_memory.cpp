// Allocation helpers: thin calls through the allocator's operation table.
#include "abi/host_types.h"
#include "host/host_memory.h"
#include "host/step_codes.h"
#include "msg_names.h"

#include <cstring>

#include "host/host_vectors.h"

void* rt_alloc(HostAllocator* allocator, int64_t size, int32_t flags) {
  return allocator->ops->allocate(allocator, size, flags);
}

void* rt_alloc_zeroed(void*, HostAllocator* allocator, int32_t size) {
  void* block = allocator->ops->allocate(allocator, size, kHostAllocPlain);
  if (block == nullptr) {
    host_msg_issue(msg::no_memory, int64_t{size});
    host_step_end(kStepNoMemory, 0);
    return nullptr;  // not reached: a nonzero code ends the step
  }
  std::memset(block, 0, static_cast<size_t>(size));
  return block;
}

void rt_no_memory_end(int64_t size) {
  host_msg_issue(msg::no_memory, size);
  host_step_end(kStepNoMemory, 0);
  __builtin_unreachable();  // a nonzero code ends the step
}

void* rt_alloc_or_end(HostAllocator* allocator, int64_t size, int32_t flags) {
  void* block = allocator->ops->allocate(allocator, size, flags);
  if (block == nullptr) rt_no_memory_end(size);
  return block;
}

int32_t rt_free(HostAllocator* allocator, void* block) {
  allocator->ops->free(allocator, block, -1, kHostFreeSizeUnknown);
  return 0;
}
