// The checkpoint table and the sieve against a plain sieve of Eratosthenes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "num/num_primes.h"

namespace {

// The first 5000000 primes, from a sieve that shares nothing with the code
// under test.
class NumPrimes : public testing::Test {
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

TEST_F(NumPrimes, SieveAgreesWithThePlainSieve) {
  for (int32_t count : {1, 2, 5, 11, 1000, 1001, 5000000}) {
    const uint32_t bound = num_prime_bound(count);
    std::vector<uint8_t> bits(num_prime_bits_bytes(bound), 0);
    std::vector<uint32_t> out(count + 1, 0xDEADBEEF);
    num_sieve_primes(count, bound, bits.data(), out.data());
    for (int32_t i = 0; i < count; ++i) {
      ASSERT_EQ(out[i], primes()[i]) << "count " << count << ", entry " << i;
    }
    EXPECT_EQ(out[count], 0xDEADBEEF) << "count " << count << " wrote past its end";
  }
}

}  // namespace
