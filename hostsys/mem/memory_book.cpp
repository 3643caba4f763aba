// Tracked allocators, pools, realloc and the toolkit's named pools.
#include "mem/memory_book.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "env/host_system.h"
#include "msg/messages.h"

namespace {

// Valid only because HostAllocator is the first member of TrackedAllocator. The cast checks
// nothing, so a pointer that may be foreign has to pass owns() before its fields are read.
TrackedAllocator* rec(HostAllocator* a) { return reinterpret_cast<TrackedAllocator*>(a); }

// Blocks from kHugeBlock on (a large BY group's design rows, stored draws)
// are placed on huge pages where the kernel offers them: malloc maps such
// blocks fresh every time, and touching fresh memory one small page at a
// time cost several times the work done in it, so a large BY group cost
// more per row than a small one. Smaller blocks stay with malloc, which
// reuses pages it already holds. 32 MB is malloc's largest threshold for
// mapping a block of its own.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugeBlock = size_t{4} << 20;

// A size of 0 becomes 1 byte, so null means failure and nothing else. Large sizes are rounded up
// because aligned_alloc wants a multiple of the alignment: 5 MB becomes 6 MB, three huge pages.
// Both kinds of block are released with std::free. The caller must have ruled out negative sizes.
void* block_malloc(int64_t size) {
  const size_t bytes = static_cast<size_t>(size == 0 ? 1 : size);
  if (bytes < kHugeBlock) return std::malloc(bytes);
  const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* block = std::aligned_alloc(kHugePage, rounded);
#ifdef MADV_HUGEPAGE
  // Only advice: the block serves as it is when it is refused.
  if (block != nullptr) (void)madvise(block, rounded, MADV_HUGEPAGE);
#endif
  return block;
}

// The operation tables are static and shared by all books, so each operation finds its book
// through the allocator's record.
void* op_allocate(HostAllocator* a, int64_t size, int32_t flags) { return rec(a)->book->allocate(rec(a), size, flags); }
void op_free(HostAllocator* a, void* block, int64_t size, int32_t flags) {
  rec(a)->book->free(rec(a), block, size, flags);
}
const HostAllocatorOps kAllocatorOps = {&op_allocate, &op_free};

TrackedAllocator* inner_of(HxPool* p) { return reinterpret_cast<NamedPoolRec*>(p)->inner; }
void* pool_allocate(HxPool* p, int64_t size, int32_t flags) { return inner_of(p)->book->allocate(inner_of(p), size, flags); }
// The toolkit's free passes no size, so -1 and the flag switch off the size comparison in
// MemoryBook::free.
void pool_free(HxPool* p, void* block) { inner_of(p)->book->free(inner_of(p), block, -1, kHostFreeSizeUnknown); }
void pool_destroy(HxPool* p) { inner_of(p)->book->destroy_named(p); }
const HxPoolOps kPoolOps = {&pool_allocate, &pool_free, &pool_destroy};

}  // namespace

MemoryBook::MemoryBook() {
  task_ = make("the task allocator", false, false);
  proc_ = make("the procedure allocator", false, false);
}

MemoryBook::~MemoryBook() { release_all(); }

// The record is stored before a pool is labelled, because the label contains the record's address.
// The list never moves its elements, so that address serves as the module's handle until the
// record is erased.
TrackedAllocator* MemoryBook::make(std::string label, bool pool, bool zero) {
  allocators_.push_back(TrackedAllocator{{&kAllocatorOps}, this, std::move(label), pool, zero, {}});
  TrackedAllocator* a = &allocators_.back();
  if (pool) a->label = "the pool " + address_text(a);
  return a;
}

// Compares addresses without reading through the argument, so a stale or foreign pointer can be
// tested.
bool MemoryBook::owns(const TrackedAllocator* a) const {
  for (const TrackedAllocator& t : allocators_)
    if (&t == a) return true;
  return false;
}

// Frees the blocks still held by the allocator, then erases its record; the pointer passed in
// dangles afterwards.
void MemoryBook::drop(TrackedAllocator* a) {
  for (auto& [block, size] : a->blocks) std::free(block);
  a->blocks.clear();
  for (auto it = allocators_.begin(); it != allocators_.end(); ++it)
    if (&*it == a) {
      allocators_.erase(it);
      return;
    }
}

// Returns null for a size out of range, a forced failure or exhausted memory, and tracks nothing
// in those cases.
void* MemoryBook::allocate(TrackedAllocator* a, int64_t size, int32_t flags) {
  if (size < 0 || size > kHostMaxBlock) return nullptr;
  if (host_fail_point("alloc")) return nullptr;
  void* block = block_malloc(size);
  if (block == nullptr) return nullptr;
  // Memory that was not requested as zeroed is filled with 0xCD, so callers cannot come to depend
  // on fresh blocks being zero.
  std::memset(block, (a->always_zero || (flags & kHostAllocZero)) ? 0 : 0xCD, static_cast<size_t>(size));
  // The requested size is recorded, not the rounded one, since free and realloc compare the
  // caller's size with it.
  a->blocks.emplace(block, size);
  return block;
}

// The block must be tracked by this very allocator: one from another allocator, or one already
// freed, is not found and counts as misuse. Both checks come before std::free, so a refused call
// releases nothing.
void MemoryBook::free(TrackedAllocator* a, void* block, int64_t size, int32_t flags) {
  auto it = a->blocks.find(block);
  if (it == a->blocks.end()) host_misuse(9010, {address_text(block), a->label});
  bool size_given = size >= 0 && !(flags & kHostFreeSizeUnknown);
  if (size_given && size != it->second)
    host_misuse(9011, {address_text(block), static_cast<double>(it->second), static_cast<double>(size)});
  std::free(block);
  a->blocks.erase(it);
}

HostAllocator* MemoryBook::create_pool() { return &make("", true, false)->base; }

// The order of the tests matters: owns() must succeed before the record's fields are read.
// always_zero marks a named pool, which has to go through destroy_named so that its NamedPoolRec
// is removed as well.
bool MemoryBook::destroy_pool(HostAllocator* pool) {
  TrackedAllocator* a = rec(pool);
  if (pool == nullptr || !owns(a) || !a->is_pool || a->always_zero) return false;
  drop(a);
  return true;
}

// Always moves to a new block, even when shrinking, so the old address is invalid after success.
// The old block is released only after the copy; when null is returned it is still live, tracked
// and unchanged.
void* MemoryBook::realloc(HostAllocator* allocator, void* block, int64_t old_size, int64_t new_size, int32_t flags) {
  TrackedAllocator* a = rec(allocator);
  if (allocator == nullptr || !owns(a)) host_misuse(9013, {address_text(allocator)});
  if (block != nullptr) {
    auto it = a->blocks.find(block);
    if (it == a->blocks.end()) host_misuse(9010, {address_text(block), a->label});
    if (old_size != it->second)
      host_misuse(9011, {address_text(block), static_cast<double>(it->second), static_cast<double>(old_size)});
  } else {
    // Without an old block there is nothing to copy, so whatever old size the caller gave is
    // ignored.
    old_size = 0;
  }
  if (new_size < 0 || new_size > kHostMaxBlock) return nullptr;
  void* fresh = block_malloc(new_size);
  if (fresh == nullptr) return nullptr;
  // Growing from 100 to 160 bytes copies 100 and fills the last 60; shrinking from 160 to 100
  // copies 100 and fills nothing.
  int64_t keep = old_size < new_size ? old_size : new_size;
  if (keep > 0) std::memcpy(fresh, block, static_cast<size_t>(keep));
  if (new_size > keep)
    std::memset(static_cast<char*>(fresh) + keep, (flags & kHostAllocZero) ? 0 : 0xCD,
                static_cast<size_t>(new_size - keep));
  if (block != nullptr) {
    std::free(block);
    a->blocks.erase(block);
  }
  a->blocks.emplace(fresh, new_size);
  return fresh;
}

// The name is not used: each call makes a separate pool, even for a name seen before. The inner
// allocator is marked as both pool and zero-filled, which is how destroy_pool tells it apart.
HxPool* MemoryBook::named_pool(const char*) {
  TrackedAllocator* inner = make("", true, true);
  named_.push_back(NamedPoolRec{{&kPoolOps}, inner});
  return &named_.back().base;
}

void MemoryBook::destroy_named(HxPool* pool) {
  for (auto it = named_.begin(); it != named_.end(); ++it)
    if (&it->base == pool) {
      // The inner allocator goes first, because its pointer is read from the record erased next.
      drop(it->inner);
      named_.erase(it);
      return;
    }
  host_misuse(9012, {address_text(pool)});
}

int64_t MemoryBook::live_blocks() const {
  int64_t n = 0;
  for (const TrackedAllocator& a : allocators_) n += static_cast<int64_t>(a.blocks.size());
  return n;
}

// A named pool counts once, through its inner allocator.
int64_t MemoryBook::live_pools() const {
  int64_t n = 0;
  for (const TrackedAllocator& a : allocators_) n += a.is_pool ? 1 : 0;
  return n;
}

// Named records point at inner allocators, so they are cleared before those are erased. The task
// and procedure records survive with empty block maps, which keeps task_ and proc_ valid and lets
// the destructor run this again after an earlier call.
void MemoryBook::release_all() {
  named_.clear();
  for (auto it = allocators_.begin(); it != allocators_.end();) {
    if (it->is_pool) {
      for (auto& [block, size] : it->blocks) std::free(block);
      it = allocators_.erase(it);
    } else {
      ++it;
    }
  }
  for (TrackedAllocator& a : allocators_) {
    for (auto& [block, size] : a.blocks) std::free(block);
    a.blocks.clear();
  }
}
