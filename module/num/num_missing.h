// The host's ordinary missing value, returned by the numerical routines that
// cannot form a result. It is a NaN, so it propagates through arithmetic.
#pragma once
#include <bit>
#include <cstdint>

inline constexpr uint64_t kNumMissingBits = 0xFFFFD10000000000ull;

inline double num_missing() { return std::bit_cast<double>(kNumMissingBits); }
