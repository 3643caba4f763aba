// The checkpoint table and num_first_primes against a plain sieve of
// Eratosthenes, with the sieve's work pool from the host toolkit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "host/module_globals.h"
#include "host_test_step.h"
#include "num/num_primes.h"

namespace {

// The first 5000000 primes, from a sieve that shares nothing with the code
// under test.
class NumPrimes : public HostStepTest {
 protected:
  static void SetUpTestSuite() {
    const uint32_t limit = 86028122;
    std::vector<bool> composite(limit, false);
    primes_ = new std::vector<uint32_t>;
    primes_->reserve(kNumPrimesMax);
    for (uint64_t i = 2; i < limit; ++i) {
      if (composite[i]) continue;
      primes_->push_back(static_cast<uint32_t>(i));
      for (uint64_t m = i * i; m < limit; m += i) composite[m] = true;
    }
  }
  static void TearDownTestSuite() {
    delete primes_;
    primes_ = nullptr;
  }
  static const std::vector<uint32_t>& primes() { return *primes_; }

  // num_first_primes into a buffer with a guard entry past its end; the
  // work pool must be gone after the call.
  int32_t first_primes(int32_t count, std::vector<uint32_t>* out) {
    out->assign(count > 0 ? count + 1 : 1, kGuard);
    const int32_t rc = num_first_primes(count, out->data());
    EXPECT_EQ(hs.live_counts().pools, 0) << "count " << count;
    EXPECT_EQ(hs.live_counts().blocks, 0) << "count " << count;
    return rc;
  }

  static constexpr uint32_t kGuard = 0xDEADBEEF;

 private:
  static std::vector<uint32_t>* primes_;
};

std::vector<uint32_t>* NumPrimes::primes_ = nullptr;

TEST_F(NumPrimes, CheckpointTableHoldsTheNthPrimes) {
  ASSERT_EQ(primes().size(), size_t{kNumPrimesMax});
  int32_t previous = 0;
  for (const NumPrimeCheckpoint& c : num_prime_checkpoints) {
    EXPECT_GT(c.n, previous);
    previous = c.n;
    EXPECT_EQ(c.prime, primes()[c.n - 1]) << "n = " << c.n;
  }
  EXPECT_EQ(num_prime_checkpoints[kNumPrimeCheckpoints - 1].n, kNumPrimesMax);
}

// The bound covers the count-th prime, and is the checkpoint's own prime when
// count is a checkpoint.
TEST_F(NumPrimes, BoundCoversTheLastPrime) {
  for (int32_t count : {1, 2, 9, 10, 11, 19, 20, 21, 999, 1000, 1001, 4999999, 5000000}) {
    EXPECT_GE(num_prime_bound(count), primes()[count - 1]) << count;
  }
  for (const NumPrimeCheckpoint& c : num_prime_checkpoints) {
    const uint32_t bound = num_prime_bound(c.n);
    // A count equal to the first entry may take the next one: both cover it.
    EXPECT_TRUE(bound == c.prime || (c.n == 1 && bound == 3)) << c.n << ": " << bound;
  }
}

TEST_F(NumPrimes, FirstFive) {
  std::vector<uint32_t> out;
  ASSERT_EQ(first_primes(5, &out), 0);
  EXPECT_EQ(out, (std::vector<uint32_t>{2, 3, 5, 7, 11, kGuard}));
}

// Between checkpoints, on them, and the largest count. A small count right
// after a large one shows the bit array starts clear every time.
TEST_F(NumPrimes, AgreeWithThePlainSieve) {
  for (int32_t count : {1, 2, 11, 1000, 1001, 100000, 1000, 5000000}) {
    std::vector<uint32_t> out;
    ASSERT_EQ(first_primes(count, &out), 0) << count;
    for (int32_t i = 0; i < count; ++i) ASSERT_EQ(out[i], primes()[i]) << "count " << count << ", entry " << i;
    EXPECT_EQ(out[count], kGuard) << "count " << count << " wrote past its end";
  }
}

TEST_F(NumPrimes, RefusedCountsAndOutput) {
  for (int32_t count : {5000001, 0, -3}) {
    std::vector<uint32_t> out;
    EXPECT_EQ(first_primes(count, &out), 1) << count;
    EXPECT_EQ(out[0], kGuard) << count;
  }
  EXPECT_EQ(num_first_primes(5, nullptr), 1);
}

TEST_F(NumPrimes, NoBitArrayDestroysThePool) {
  hs.settings().fails = {{"alloc", 1}};
  std::vector<uint32_t> out;
  EXPECT_EQ(first_primes(1000, &out), 1);
  EXPECT_EQ(out[0], kGuard);
  EXPECT_EQ(first_primes(1000, &out), 0);  // only the first allocation fails
  EXPECT_EQ(out[999], 7919u);
}

HxPool* no_pool(HxToolkit*, const HxPoolDescriptor*, int64_t, const char*) { return nullptr; }

TEST_F(NumPrimes, NoToolkitOrNoPool) {
  HxToolkit* const real = hx_toolkit;
  const HxToolkitOps refusing_ops = {&no_pool};
  HxToolkit refusing = {&refusing_ops};
  std::vector<uint32_t> out;
  hx_toolkit = &refusing;
  EXPECT_EQ(first_primes(5, &out), 1);
  hx_toolkit = nullptr;
  EXPECT_EQ(first_primes(5, &out), 1);
  hx_toolkit = real;
  EXPECT_EQ(out[0], kGuard);
}

// What the sieve asks of the toolkit, recorded on the way to the real one.
struct ToolkitCall {
  uint32_t word0 = 0;
  bool rest_zero = false;
  int64_t value = -1;
  std::string name;
  int64_t size = -1;
  int32_t flags = 0;
  HxToolkit* real = nullptr;
  const HxPoolOps* real_pool_ops = nullptr;
};
ToolkitCall toolkit_call;

void* recording_allocate(HxPool* pool, int64_t size, int32_t flags) {
  toolkit_call.size = size;
  toolkit_call.flags = flags;
  return toolkit_call.real_pool_ops->allocate(pool, size, flags);
}

HxPool* recording_named_pool(HxToolkit*, const HxPoolDescriptor* d, int64_t value, const char* name) {
  toolkit_call.word0 = d->word0;
  toolkit_call.rest_zero = std::all_of(std::begin(d->rest), std::end(d->rest), [](uint8_t b) { return b == 0; });
  toolkit_call.value = value;
  toolkit_call.name = name;
  HxPool* pool = toolkit_call.real->ops->named_pool(toolkit_call.real, d, value, name);
  static HxPoolOps ops;
  toolkit_call.real_pool_ops = pool->ops;
  ops = *pool->ops;
  ops.allocate = &recording_allocate;
  pool->ops = &ops;
  return pool;
}

TEST_F(NumPrimes, WorkPoolRequest) {
  HxToolkit* const real = hx_toolkit;
  const HxToolkitOps recording_ops = {&recording_named_pool};
  HxToolkit recording = {&recording_ops};
  toolkit_call = {};
  toolkit_call.real = real;
  hx_toolkit = &recording;
  std::vector<uint32_t> out;
  const int32_t rc = first_primes(11, &out);
  hx_toolkit = real;
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(toolkit_call.word0, 0x80000000u);
  EXPECT_TRUE(toolkit_call.rest_zero);
  EXPECT_EQ(toolkit_call.value, 0);
  EXPECT_EQ(toolkit_call.name, "WORKPOOL");
  EXPECT_EQ(toolkit_call.size, 71 / 16 + 1);  // 11 primes are bounded by the 20th, 71
  EXPECT_EQ(toolkit_call.flags, static_cast<int32_t>(0x80000000u));
}

}  // namespace
