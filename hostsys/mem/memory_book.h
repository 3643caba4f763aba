// The host's memory for one step: the task and procedure allocators, the
// pools the module creates, and the toolkit's named pools. Every block is
// tracked with its size; misuse (an unknown or freed block, a wrong size,
// an unknown pool) is an ERROR that ends the step with 1012.
#pragma once
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

#include "abi/host_types.h"

// Largest block the host hands out: 2^40 bytes.
inline constexpr int64_t kHostMaxBlock = kHostAllocMaxBytes;

class MemoryBook;

// A toolkit named pool: always zero-filled, over an allocator of its own.
struct NamedPoolRec {
  HxPool base;
  struct TrackedAllocator* inner;
};

// One allocator as the host keeps it; the HostAllocator comes first, so the
// module's pointer is the record's.
struct TrackedAllocator {
  HostAllocator base;
  MemoryBook* book;
  std::string label;  // for messages: "the procedure allocator", "pool 0x..."
  bool is_pool;
  bool always_zero;   // named pools
  std::unordered_map<void*, int64_t> blocks;
};

class MemoryBook {
 public:
  MemoryBook();
  ~MemoryBook();
  MemoryBook(const MemoryBook&) = delete;
  MemoryBook& operator=(const MemoryBook&) = delete;

  HostAllocator* task_allocator() { return &task_->base; }
  HostAllocator* proc_allocator() { return &proc_->base; }

  HostAllocator* create_pool();
  // False when the pool is not a live pool of this book.
  bool destroy_pool(HostAllocator* pool);
  void* realloc(HostAllocator* allocator, void* block, int64_t old_size, int64_t new_size, int32_t flags);

  // Live counts for tests: blocks of every allocator, pools (named ones
  // included).
  int64_t live_blocks() const;
  int64_t live_pools() const;

  // Frees everything: pools first, then the two allocators' blocks.
  void release_all();

  // The operations behind the tables (public for the static tables).
  void* allocate(TrackedAllocator* a, int64_t size, int32_t flags);
  void free(TrackedAllocator* a, void* block, int64_t size, int32_t flags);
  HxPool* named_pool(const char* name);
  void destroy_named(HxPool* pool);

 private:
  TrackedAllocator* make(std::string label, bool pool, bool zero);
  bool owns(const TrackedAllocator* a) const;
  void drop(TrackedAllocator* a);

  std::list<TrackedAllocator> allocators_;  // stable addresses
  TrackedAllocator* task_;
  TrackedAllocator* proc_;
  std::list<NamedPoolRec> named_;
};
