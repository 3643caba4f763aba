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
