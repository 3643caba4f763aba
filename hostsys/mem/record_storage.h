// Storage for the host's large record arrays (data set records, utility
// files): a std::vector allocator whose resize leaves new bytes as they
// come, since every byte is written right after, and whose large blocks
// lie on huge pages. Touching fresh memory one small page at a time costs
// far more than the work done in it, and a block that merely starts
// unaligned keeps up to two huge pages' worth of small pages at its ends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

// A block of at least BYTES: from kRecordHugeBlock on, huge-page aligned,
// rounded up to whole huge pages and advised to them. Freed by
// record_block_free. Null when there is no memory.
inline constexpr size_t kRecordHugePage = size_t{2} << 20;
inline constexpr size_t kRecordHugeBlock = kRecordHugePage;
void* record_block_allocate(size_t bytes);
void record_block_free(void* block);
// The capacity to reserve for SIZE bytes when a record array grows past
// its capacity CAPACITY: doubling, and whole huge pages from
// kRecordGrowHuge on, since the small pages of the doublings between there
// and a huge page cost more to fault in than the huge page.
inline constexpr size_t kRecordGrowHuge = size_t{64} << 10;
size_t record_growth(size_t capacity, size_t size);

template <class T>
struct RecordAllocator {
  using value_type = T;
  RecordAllocator() = default;
  template <class U>
  RecordAllocator(const RecordAllocator<U>&) {}
  T* allocate(size_t n) {
    void* p = record_block_allocate(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { record_block_free(p); }
  // Elements made without a value are left uninitialised.
  template <class U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const RecordAllocator<U>&) const {
    return true;
  }
};

// The bytes of fixed-length records.
using RecordBytes = std::vector<uint8_t, RecordAllocator<uint8_t>>;
