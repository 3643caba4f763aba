// The uniform pseudo-random generator of the simulation draws and the random
// starting points. The seed belongs to the caller; the generator keeps no
// state of its own.
#pragma once
#include <cstdint>

// Modulus and multiplier of the multiplicative congruential generator.
inline constexpr uint32_t kNumUniformModulus = 2147483647u;  // 2^31 - 1
inline constexpr uint32_t kNumUniformMultiplier = 397204094u;

// Replaces *seed by seed * 397204094 mod (2^31 - 1) and returns the new seed
// divided by 2^31 - 1. A seed in 1..2147483646 stays there and the result
// lies in (0, 1); the seeds 0 and 2147483647 are the generator's fixed point
// and give 0 forever, so the callers keep their seeds in range.
double num_uniform(int32_t* seed);
