// Record storage blocks (see record_storage.h).
#include "mem/record_storage.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

void* record_block_allocate(size_t bytes) {
  if (bytes < kRecordHugeBlock) return std::malloc(bytes == 0 ? 1 : bytes);
  if (bytes > SIZE_MAX - kRecordHugePage) return nullptr;
  const size_t rounded = (bytes + kRecordHugePage - 1) / kRecordHugePage * kRecordHugePage;
  void* block = std::aligned_alloc(kRecordHugePage, rounded);
#ifdef MADV_HUGEPAGE
  // Only advice: the block serves as it is when it is refused.
  if (block != nullptr) (void)madvise(block, rounded, MADV_HUGEPAGE);
#endif
  return block;
}

void record_block_free(void* block) { std::free(block); }

size_t record_growth(size_t capacity, size_t size) {
  size_t want = capacity * 2 > size ? capacity * 2 : size;
  if (want >= kRecordGrowHuge) want = (want + kRecordHugePage - 1) / kRecordHugePage * kRecordHugePage;
  return want;
}
