// Helpers of the dense-algebra tests: packed and dense forms of symmetric
// matrices, and an allocator over the C heap that records every request.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "abi/host_types.h"

inline int64_t packed_at(int64_t i, int64_t j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

inline std::vector<double> to_dense(const std::vector<double>& packed, int n) {
  std::vector<double> d(static_cast<size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) d[i * n + j] = packed[packed_at(i, j)];
  return d;
}

inline std::vector<double> to_packed(const std::vector<double>& dense, int n) {
  std::vector<double> p;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) p.push_back(dense[i * n + j]);
  return p;
}

inline std::vector<double> matmul(const std::vector<double>& a, const std::vector<double>& b, int n) {
  std::vector<double> c(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j) c[i * n + j] += a[i * n + k] * b[k * n + j];
  return c;
}

// Stands in for a host allocator: blocks from calloc, every request and
// return recorded; the fail_at-th request (from 1) fails.
struct RecordingHeap {
  struct Call {
    void* block;
    int64_t size;
    int32_t flags;
  };
  HostAllocator head{&kOps};
  std::vector<Call> allocs, frees;
  int fail_at = 0;

  static RecordingHeap* self(HostAllocator* a) { return reinterpret_cast<RecordingHeap*>(a); }
  static void* allocate(HostAllocator* a, int64_t size, int32_t flags) {
    RecordingHeap* h = self(a);
    if (static_cast<int>(h->allocs.size()) + 1 == h->fail_at) {
      h->allocs.push_back({nullptr, size, flags});
      return nullptr;
    }
    void* p = std::calloc(1, size > 0 ? static_cast<size_t>(size) : 1);
    h->allocs.push_back({p, size, flags});
    return p;
  }
  static void release(HostAllocator* a, void* block, int64_t size, int32_t flags) {
    self(a)->frees.push_back({block, size, flags});
    std::free(block);
  }
  static constexpr HostAllocatorOps kOps = {&RecordingHeap::allocate, &RecordingHeap::release};

  // Every block handed out came back once, with its size and flags 0.
  void expect_all_returned() const {
    int live = 0;
    for (const Call& a : allocs) {
      if (a.block == nullptr) continue;
      ++live;
      int seen = 0;
      for (const Call& f : frees) {
        if (f.block != a.block) continue;
        ++seen;
        EXPECT_EQ(f.size, a.size);
        EXPECT_EQ(f.flags, 0);
      }
      EXPECT_EQ(seen, 1) << "block of " << a.size << " bytes";
    }
    EXPECT_EQ(static_cast<int>(frees.size()), live);
  }
};
static_assert(offsetof(RecordingHeap, head) == 0);
