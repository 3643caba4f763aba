// Allocation helpers: thin calls through the allocator's operation table.
#include "host/host_memory.h"

#include <cstring>

#include "host/host_vectors.h"

void* rt_alloc(HostAllocator* allocator, int64_t size, int32_t flags) {
  return allocator->ops->allocate(allocator, size, flags);
}

void* rt_alloc_zeroed(void*, HostAllocator* allocator, int32_t size) {
  void* block = allocator->ops->allocate(allocator, size, 0x2000);
  if (block == nullptr) {
    host_msg_issue(688, 2006, size);
    host_step_end(1016, 0);
    return nullptr;  // not reached: a nonzero code ends the step
  }
  std::memset(block, 0, static_cast<size_t>(size));
  return block;
}

int32_t rt_free(HostAllocator* allocator, void* block) {
  allocator->ops->free(allocator, block, -1, kHostFreeSizeUnknown);
  return 0;
}
