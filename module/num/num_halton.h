// Halton coordinates: the radical inverse of a whole-number index in a base,
// and the guarded integer power it uses. The index belongs to the caller.
#pragma once
#include <cstdint>

// x^n for n >= 0 by repeated multiplication: n < 0 gives the missing value,
// n = 0 gives 1 and n = 1 gives x; |x| below 1.491668147e-154 gives 0; for
// |x| > 1 a product that would pass 1.3407807929942596e154 gives the missing
// value.
double num_ipow(double x, int32_t n);

// The digits of index in the given base mirrored behind the radix point
// (index 5, base 2: 101 -> 0.101 = 0.625), in [0, 1); index 0 gives 0. The
// missing value for an index that is NaN, negative, not whole or at least
// 2^53, for a base below 2, and when the digits cannot be formed.
double num_radical_inverse(double index, int32_t base);

// Below this index num_halton_digits forms the digits by integer division;
// from it on it returns num_radical_inverse's value. Every power of the base
// up to index + 1 is then below 2^45, so the quotient that num_radical_inverse
// floors cannot round up to the next digit.
inline constexpr uint64_t kNumHaltonDigitLimit = uint64_t{1} << 44;

// num_radical_inverse(index, base), bit for bit, for a whole index: the
// digits by integer division, then the same divisions by the powers of the
// base and the same additions in the same order (highest digit first, the
// lowest one added last). The missing value for a base below 2.
double num_halton_digits(uint64_t index, int32_t base);

// Consecutive Halton coordinates in one base from a start index, each
// num_halton_digits(index, base) bit for bit: the digits move on like an
// odometer and the sum of digit fractions, formed from the highest digit
// down, is kept per position, so a step redoes only the positions its carry
// reached. From kNumHaltonDigitLimit on each value is num_radical_inverse's.
inline constexpr int32_t kNumHaltonMaxDigits = 45;
struct NumHaltonRun {
  uint64_t index;
  double value;  // the coordinate of index
  uint32_t base;
  int32_t count;  // digits in use
  uint32_t digit[kNumHaltonMaxDigits];
  uint64_t power[kNumHaltonMaxDigits + 1];  // power[p] = base^p
  // partial[p]: the digit fractions of positions count-1 down to p (p >= 1)
  // added in that order, as num_halton_digits adds them; partial[count] = 0.
  double partial[kNumHaltonMaxDigits + 1];
};

// The run at index in base; the missing value as its value for a base
// below 2.
void num_halton_run_start(NumHaltonRun* run, uint64_t index, int32_t base);
// The next index and its coordinate.
void num_halton_run_next(NumHaltonRun* run);
