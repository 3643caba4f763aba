// Checked conversions of data values: the one place where a double from a
// data row becomes an int32 (alternative codes, counts read from the data)
// and the missing-or-infinite test of the data passes. The range test runs
// before the conversion, so a missing, infinite or huge value never reaches
// a cast.
#pragma once
#include <bit>
#include <cstdint>

// The integer part of v (truncation toward 0) into *out: 1 when it fits the
// int32 range, 0 with *out untouched when v is missing, NaN, infinite or
// outside that range.
int32_t rt_trunc_to_int32(double v, int32_t* out);

// A double whose exponent bits are all ones: every missing value, every
// NaN and both infinities.
inline bool rt_missing_or_inf(double v) {
  return (std::bit_cast<uint64_t>(v) & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL;
}
