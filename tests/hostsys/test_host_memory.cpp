// Host allocators, pools, realloc, the toolkit's named pool and the
// module's allocation helpers.
#include <cstring>

#include "abi/host_types.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host_test_step.h"

namespace {

// Blocks are taken from the step environment's allocators and judged by their fill bytes, their
// contents after a resize, and the live counts, which must be back at zero once everything is
// freed. Misuse and failed allocations run inside step(), which then returns 1012 or 1016. Entries
// in hs.settings().fails name a service and which of its calls is to fail.
class HostMemory : public HostStepTest {};

bool all_bytes(const void* p, size_t n, unsigned char v) {
  // Bytes are compared as unsigned, because 0xCD would be negative in a signed char. A count of 0
  // gives true without reading p.
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != v) return false;
  return true;
}

TEST_F(HostMemory, FillByFlags) {
  struct Case {
    int32_t flags;
    unsigned char fill;
  };
  // Blocks that are not cleared come filled with 0xCD, so code that relies on zeros without asking
  // for them shows up.
  const Case cases[] = {{kHostAllocCleared, 0}, {kHostAllocZeroed, 0}, {kHostAllocRecordCleared, 0}, {kHostAllocPlain, 0xCD}, {kHostAllocWork, 0xCD}};
  for (HostAllocator* a : {host_env->proc_allocator, host_env->task_allocator}) {
    for (const Case& c : cases) {
      void* p = rt_alloc(a, 64, c.flags);
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(all_bytes(p, 64, c.fill)) << std::hex << c.flags;
      // The size passed to free must be the allocated one; MisuseEndsTheStep shows what a
      // different size does.
      a->ops->free(a, p, 64, 0);
    }
  }
  void* z = rt_alloc_zeroed(nullptr, host_env->proc_allocator, 100);
  EXPECT_TRUE(all_bytes(z, 100, 0));
  EXPECT_EQ(rt_free(host_env->proc_allocator, z), 0);
  // A negative size and 2^40 + 1 bytes are both refused with null, and the count below shows that
  // neither leaves a block behind.
  for (int64_t bad : {int64_t{-1}, (int64_t{1} << 40) + 1}) EXPECT_EQ(rt_alloc(host_env->proc_allocator, bad, kHostAllocRecord), nullptr);
  EXPECT_EQ(hs.live_counts().blocks, 0);
}

int64_t seen_size;
int32_t seen_flags;
// Nothing is released here, which is why RtFreePassesUnknownSize may pass the address of a local
// int.
void recording_free(HostAllocator*, void*, int64_t size, int32_t flags) {
  seen_size = size;
  seen_flags = flags;
}

// Blocks of tens of megabytes take another road to memory (huge pages):
// the same fills, the same contents through realloc in both directions.
TEST_F(HostMemory, LargeBlocksFillAndReallocLikeSmallOnes) {
  HostAllocator* a = host_env->proc_allocator;
  // This is 34603013 bytes; the odd 5 keeps the size from being a whole number of pages.
  const int64_t big = (int64_t{33} << 20) + 5;
  auto* p = static_cast<unsigned char*>(rt_alloc(a, big, kHostAllocCleared));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(all_bytes(p, static_cast<size_t>(big), 0));
  for (int64_t i = 0; i < 64; ++i) p[i] = static_cast<unsigned char>(i);
  // Marking the last byte shows whether the growing realloc copies the block to its very end.
  p[big - 1] = 7;
  auto* q = static_cast<unsigned char*>(host_mem_realloc(a, p, big, 2 * big, 0));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q[63], 63);
  EXPECT_EQ(q[big - 1], 7);
  EXPECT_TRUE(all_bytes(q + big, static_cast<size_t>(big), 0xCD));
  // Shrinking from 69206026 bytes to 64 moves from a large block to a small one, and the first 64
  // bytes must survive.
  auto* r = static_cast<unsigned char*>(host_mem_realloc(a, q, 2 * big, 64, 0));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[63], 63);
  a->ops->free(a, r, 64, 0);
  EXPECT_EQ(hs.live_counts().blocks, 0);
}

TEST_F(HostMemory, RtFreePassesUnknownSize) {
  HostAllocatorOps ops = {nullptr, &recording_free};
  HostAllocator a = {&ops};
  int block = 0;
  EXPECT_EQ(rt_free(&a, &block), 0);
  // rt_free takes no size, so it passes -1 for unknown, together with the flags 4.
  EXPECT_EQ(seen_size, -1);
  EXPECT_EQ(seen_flags, 4);
}

TEST_F(HostMemory, ReallocTails) {
  HostAllocator* a = host_env->proc_allocator;
  for (int32_t flags : {kHostReallocPlain, kHostReallocCleared}) {
    auto* p = static_cast<unsigned char*>(rt_alloc(a, 8, kHostAllocRecord));
    std::memset(p, 7, 8);
    auto* q = static_cast<unsigned char*>(host_mem_realloc(a, p, 8, 16, flags));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(all_bytes(q, 8, 7));
    // Only the new bytes 8 to 15 depend on the flags: 0 when cleared, 0xCD when plain.
    EXPECT_TRUE(all_bytes(q + 8, 8, flags == kHostReallocCleared ? 0 : 0xCD)) << flags;
    auto* r = static_cast<unsigned char*>(host_mem_realloc(a, q, 16, 4, flags));
    EXPECT_TRUE(all_bytes(r, 4, 7));
    EXPECT_EQ(host_mem_realloc(a, r, 4, -1, flags), nullptr);  // the old block stays
    EXPECT_TRUE(all_bytes(r, 4, 7));
    a->ops->free(a, r, 4, 0);
  }
  hs.settings().fails = {{"host_mem_realloc", 1}};
  void* p = rt_alloc(a, 8, kHostAllocRecordCleared);
  // A failed realloc returns null but leaves the old block valid and unchanged, so the caller
  // still owns it and must free it.
  EXPECT_EQ(host_mem_realloc(a, p, 8, 16, kHostReallocCleared), nullptr);
  EXPECT_TRUE(all_bytes(p, 8, 0));
  a->ops->free(a, p, -1, 4);
  EXPECT_EQ(hs.live_counts().blocks, 0);
}

TEST_F(HostMemory, MisuseEndsTheStep) {
  EXPECT_EQ(step([] {
              HostAllocator* a = host_env->proc_allocator;
              void* p = rt_alloc(a, 24, kHostAllocRecord);
              // The block has 24 bytes and is freed as 32; the mismatch ends the step with 1012.
              a->ops->free(a, p, 32, 0);
            }),
            1012);
  EXPECT_TRUE(logged("ERROR: [129/9011] The host was asked to free the block")) << log;
  EXPECT_TRUE(logged("of 24 bytes with the size 32.")) << log;
  EXPECT_EQ(step([] {
              HostAllocator* a = host_env->task_allocator;
              void* p = rt_alloc(a, 24, kHostAllocRecord);
              rt_free(a, p);
              // The second free names a block that is no longer live and gets a message of its
              // own, 9010.
              rt_free(a, p);
            }),
            1012);
  EXPECT_TRUE(logged("ERROR: [129/9010]")) << log;
  // The address of a local int stands in for a pool that the host never made.
  int not_a_pool = 0;
  EXPECT_EQ(step([&] { host_pool_destroy(reinterpret_cast<HostAllocator*>(&not_a_pool)); }), 1012);
  EXPECT_TRUE(logged("[129/9012]")) << log;
}

TEST_F(HostMemory, InjectedAllocationFailure) {
  // The first allocation in the step succeeds and the second fails, so the message must give 4096
  // bytes, not 10.
  hs.settings().fails = {{"alloc", 2}};
  int32_t code = step([] {
    EXPECT_NE(rt_alloc_zeroed(nullptr, host_env->proc_allocator, 10), nullptr);
    rt_alloc_zeroed(nullptr, host_env->proc_allocator, 4096);
  });
  EXPECT_EQ(code, 1016);
  EXPECT_TRUE(logged("ERROR: [688/2006] Out of memory: a block of 4096 bytes could not be allocated.")) << log;
  // A negative int32 size is refused, never made a huge block.
  hs.settings().fails.clear();
  EXPECT_EQ(step([] { rt_alloc_zeroed(nullptr, host_env->proc_allocator, -5); }), 1016);
  EXPECT_TRUE(logged("[688/2006] Out of memory: a block of -5 bytes")) << log;
}

TEST_F(HostMemory, PoolsAndNamedPools) {
  HostAllocator* pool = host_pool_create(nullptr, 1024, 0);
  ASSERT_NE(pool, nullptr);
  rt_alloc(pool, 100, kHostAllocWork);
  rt_alloc(pool, 200, kHostAllocWork);
  EXPECT_EQ(hs.live_counts().pools, 1);
  // The two blocks are never freed one by one; destroying the pool must release them and bring
  // both counts to zero.
  host_pool_destroy(pool);
  EXPECT_EQ(hs.live_counts().pools, 0);
  EXPECT_EQ(hs.live_counts().blocks, 0);

  HxPoolDescriptor desc{};
  desc.word0 = 0x80000000u;
  HxPool* named = hx_toolkit->ops->named_pool(hx_toolkit, &desc, 0, "WORKPOOL");
  ASSERT_NE(named, nullptr);
  // The flag has its top bit set and needs the cast to fit the int32 parameter. The block must
  // come back zeroed.
  void* bits = named->ops->allocate(named, 1000, static_cast<int32_t>(0x80000000u));
  ASSERT_NE(bits, nullptr);
  EXPECT_TRUE(all_bytes(bits, 1000, 0));
  EXPECT_EQ(hs.live_counts().pools, 1);
  named->ops->destroy(named);
  EXPECT_EQ(hs.live_counts().pools, 0);
  EXPECT_EQ(hs.live_counts().blocks, 0);

  hs.settings().fails = {{"host_pool_create", 1}};
  EXPECT_EQ(host_pool_create(nullptr, 1024, 0), nullptr);
}

}  // namespace
