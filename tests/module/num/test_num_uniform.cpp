// The Lehmer generator: known sequences, the jump-ahead identity and the
// range of its values.
#include <gtest/gtest.h>

#include <cstdint>

#include "num/num_random.h"

namespace {

// s * 397204094^k mod (2^31 - 1), by squaring in 128 bits.
int32_t seed_after(int32_t s, uint64_t k) {
  const unsigned __int128 m = kNumUniformModulus;
  unsigned __int128 base = kNumUniformMultiplier;
  unsigned __int128 r = static_cast<uint32_t>(s);
  // Bit i of k decides whether multiplier^(2^i) enters the product. For k = 1000 =
  // 512+256+128+64+32+8, ten rounds square base and six of them multiply r.
  for (; k > 0; k >>= 1) {
    if (k & 1) r = r * base % m;
    base = base * base % m;
  }
  return static_cast<int32_t>(r);
}

TEST(NumUniform, KnownSequences) {
  struct Step {
    int32_t seed;
    double value;
  };
  int32_t seed = 1;
  const Step from_one[] = {
      {397204094, 0.18496256982207418},
      {2083249653, 0.9700887156511139},
      {858616159, 0.3998243060893492},
  };
  for (const Step& s : from_one) {
    // The comparison is exact, with no tolerance, so a change in how the quotient is rounded fails
    // here even if the seed is right.
    EXPECT_EQ(num_uniform(&seed), s.value);
    EXPECT_EQ(seed, s.seed);
  }
  seed = 12345;
  for (int32_t expected : {779374329, 1600293460, 1784684910}) {
    const double u = num_uniform(&seed);
    EXPECT_EQ(seed, expected);
    EXPECT_EQ(u, expected / 2147483647.0);
  }
}

TEST(NumUniform, SeedAfterKStepsIsTheModularPower) {
  for (int32_t start : {1, 12345, 2147483646}) {
    int32_t seed = start;
    // done carries over between the values of k, so one seed is drawn 1, then 999, then 999000
    // more times.
    uint64_t done = 0;
    for (uint64_t k : {1ull, 1000ull, 1000000ull}) {
      for (; done < k; ++done) num_uniform(&seed);
      EXPECT_EQ(seed, seed_after(start, k)) << "seed " << start << ", k " << k;
    }
  }
}

TEST(NumUniform, MillionDrawsInsideTheOpenInterval) {
  int32_t seed = 2147483646;
  for (int i = 0; i < 1000000; ++i) {
    const double u = num_uniform(&seed);
    // ASSERT ends the test at the first bad draw instead of reporting up to a million.
    ASSERT_GT(u, 0.0) << "draw " << i;
    ASSERT_LT(u, 1.0) << "draw " << i;
  }
}

TEST(NumUniform, FixedPointSeedsStayZero) {
  // Both starts are 0 modulo 2^31 - 1. The second one also shows that the modulus itself is stored
  // back as 0.
  for (int32_t start : {0, 2147483647}) {
    int32_t seed = start;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(num_uniform(&seed), 0.0) << start;
      EXPECT_EQ(seed, 0) << start;
    }
  }
}

}  // namespace
