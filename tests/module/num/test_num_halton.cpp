// Halton coordinates against exact fractions, and the guarded integer power.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "num/num_halton.h"
#include "num/num_kernels.h"

namespace {

bool is_missing(double v) { return std::bit_cast<uint64_t>(v) == kNumMissingBits; }

// phi_b(index) as numerator / b^digits, both whole and below 2^53, so the one
// division rounds correctly.
double exact_radical_inverse(uint64_t index, uint64_t base) {
  uint64_t numerator = 0;
  uint64_t denominator = 1;
  for (; index > 0; index /= base) {
    numerator = numerator * base + index % base;
    denominator *= base;
  }
  return static_cast<double>(numerator) / static_cast<double>(denominator);
}

TEST(NumRadicalInverse, SmallCases) {
  EXPECT_EQ(num_radical_inverse(5, 2), 0.625);
  EXPECT_EQ(num_radical_inverse(0, 3), 0.0);
  EXPECT_EQ(num_radical_inverse(1, 3), 1.0 / 3.0);
  EXPECT_EQ(num_radical_inverse(4, 3), 4.0 / 9.0);
  EXPECT_EQ(num_radical_inverse(2147483646.0, 2), 0.4999999995343387);
}

// The first draws of a default run start at index 11. The sum of digit
// fractions rounds more than once, so a value may lie one ulp from the
// nearest double (12/25 and 17/25 do); base 2 is exact.
TEST(NumRadicalInverse, FirstDefaultDraws) {
  struct Row {
    int32_t base;
    double numerators[3];
    double denominator;
  };
  const Row rows[] = {
      {2, {13, 3, 11}, 16},
      {3, {19, 4, 13}, 27},
      {5, {7, 12, 17}, 25},
      {7, {29, 36, 43}, 49},
  };
  for (const Row& r : rows) {
    for (int i = 0; i < 3; ++i) {
      const double nearest = r.numerators[i] / r.denominator;
      const double ulp = std::nextafter(nearest, 1.0) - nearest;
      const double got = num_radical_inverse(11 + i, r.base);
      if (r.base == 2) {
        EXPECT_EQ(got, nearest) << "index " << 11 + i;
      } else {
        EXPECT_NEAR(got, nearest, ulp) << "base " << r.base << ", index " << 11 + i;
      }
    }
  }
}

TEST(NumRadicalInverse, WithinTwoUlpOverTheFirstThirtyPrimeBases) {
  const int32_t primes[30] = {2,  3,  5,  7,  11, 13, 17, 19, 23, 29, 31, 37, 41, 43,  47,
                              53, 59, 61, 67, 71, 73, 79, 83, 89, 97, 101, 103, 107, 109, 113};
  for (int32_t b : primes) {
    int bad = 0;
    for (uint64_t n = 0; n <= 100000; ++n) {
      const double exact = exact_radical_inverse(n, b);
      const double ulp = std::nextafter(exact, 1.0) - exact;
      const double got = num_radical_inverse(static_cast<double>(n), b);
      if (!(std::fabs(got - exact) <= 2 * ulp) && bad++ < 5) {
        ADD_FAILURE() << "base " << b << ", index " << n << ": " << got << " vs " << exact;
      }
    }
    EXPECT_EQ(bad, 0) << "base " << b;
  }
}

// Just above a power of the base the quotient of the logarithms that counts
// the digits rounds down; the leading digit must not be lost.
TEST(NumRadicalInverse, IndexesAroundHighPowersOfTheBase) {
  for (int32_t b : {2, 3, 5, 113}) {
    uint64_t power = 1;
    for (int k = 1; power * b * b < (uint64_t{1} << 53); ++k) {
      power *= b;
      for (uint64_t n : {power - 1, power, power + 1}) {
        const double exact = exact_radical_inverse(n, b);
        const double ulp = std::nextafter(exact, 1.0) - exact;
        EXPECT_NEAR(num_radical_inverse(static_cast<double>(n), b), exact, 2 * ulp)
            << "base " << b << ", " << b << "^" << k << " + " << int64_t(n - power);
      }
    }
  }
  EXPECT_EQ(num_radical_inverse(4503599627370496.0, 2), 0x1p-53);  // 2^52
}

TEST(NumRadicalInverse, GuardedInputsGiveMissing) {
  struct Case {
    double index;
    int32_t base;
  };
  const Case cases[] = {
      {std::nan(""), 2}, {-1, 2}, {0.5, 3}, {9007199254740992.0, 2}, {INFINITY, 2},
      {num_missing(), 2}, {5, 1}, {5, 0}, {5, -7},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(is_missing(num_radical_inverse(c.index, c.base))) << c.index << " base " << c.base;
  }
  // The largest index accepted.
  EXPECT_EQ(num_radical_inverse(9007199254740991.0, 2), 1.0 - 0x1p-53);
}

TEST(NumIpow, Table) {
  struct Case {
    double x;
    int32_t n;
    double expected;  // NaN: the missing value
  };
  const Case cases[] = {
      {2, 10, 1024}, {-2, 3, -8},        {1e200, 2, NAN}, {3, -1, NAN}, {0.5, 3, 0.125},
      {1e-160, 2, 0}, {7, 0, 1},          {-7, 1, -7},     {1e-160, 1, 1e-160},
      {1e77, 2, 1e77 * 1e77}, {1e78, 2, NAN}, {-1, 1001, -1},
  };
  for (const Case& c : cases) {
    const double got = num_ipow(c.x, c.n);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(is_missing(got)) << c.x << "^" << c.n << " = " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.x << "^" << c.n;
    }
  }
}

}  // namespace

// The integer-digit generator and the consecutive run give
// num_radical_inverse's bits: every index up to 2^22 in the first 32 prime
// bases, and runs of indexes around 2^40 and around the limit where both
// hand over.
TEST(NumHaltonDigits, SameBitsAsTheRadicalInverse) {
  const int32_t primes[32] = {2,  3,  5,  7,  11, 13, 17, 19, 23, 29,  31,  37,  41,  43,  47,  53,
                              59, 61, 67, 71, 73, 79, 83, 89, 97, 101, 103, 107, 109, 113, 127, 131};
  struct Range {
    uint64_t first;
    uint64_t last;
  };
  const Range ranges[] = {
      {0, uint64_t{1} << 22},
      {(uint64_t{1} << 40) - 4096, (uint64_t{1} << 40) + 4096},
      {kNumHaltonDigitLimit - 64, kNumHaltonDigitLimit + 64},
  };
  for (int32_t b : primes) {
    int bad = 0;
    for (const Range& range : ranges) {
      NumHaltonRun run;
      num_halton_run_start(&run, range.first, b);
      for (uint64_t n = range.first; n <= range.last; ++n) {
        const double want = num_radical_inverse(static_cast<double>(n), b);
        const double got = num_halton_digits(n, b);
        if (std::bit_cast<uint64_t>(got) != std::bit_cast<uint64_t>(want) && bad++ < 5) {
          ADD_FAILURE() << "base " << b << ", index " << n << ": " << got << " vs " << want;
        }
        if ((run.index != n || std::bit_cast<uint64_t>(run.value) != std::bit_cast<uint64_t>(want)) && bad++ < 5) {
          ADD_FAILURE() << "run in base " << b << " at index " << run.index << " (want " << n << "): " << run.value
                        << " vs " << want;
        }
        num_halton_run_next(&run);
      }
    }
    EXPECT_EQ(bad, 0) << "base " << b;
  }
  // Powers of the base and their neighbours, where the digit count changes.
  for (int32_t b : primes) {
    for (uint64_t e = static_cast<uint64_t>(b); e < (uint64_t{1} << 42); e *= static_cast<uint64_t>(b)) {
      // A run started just below the power carries into the new digit.
      NumHaltonRun run;
      num_halton_run_start(&run, e - 2, b);
      for (uint64_t n = e - 2; n <= e + 2; ++n) {
        const uint64_t want = std::bit_cast<uint64_t>(num_radical_inverse(static_cast<double>(n), b));
        EXPECT_EQ(std::bit_cast<uint64_t>(num_halton_digits(n, b)), want) << "base " << b << ", index " << n;
        EXPECT_EQ(std::bit_cast<uint64_t>(run.value), want) << "run in base " << b << ", index " << n;
        num_halton_run_next(&run);
      }
    }
  }
  EXPECT_TRUE(is_missing(num_halton_digits(3, 1)));
  NumHaltonRun bad_base;
  num_halton_run_start(&bad_base, 3, 1);
  EXPECT_TRUE(is_missing(bad_base.value));
  num_halton_run_next(&bad_base);
  EXPECT_TRUE(is_missing(bad_base.value));
}
