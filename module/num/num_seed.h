// Seeding of the random-number generator and the two macro variables that
// show the seed: SYSRANDOM (the seed a MODEL statement started from) and
// SYSRANEND (the random-number state at the end of the step).
#pragma once
#include <cstdint>

inline constexpr int32_t kNumSeedModel = 1;    // check or make the seed, publish SYSRANDOM
inline constexpr int32_t kNumSeedStepEnd = 2;  // publish SYSRANEND

// Type 1: a seed outside 1..2147483646 is replaced by one made from the host
// clock, floor(frac(t * 0.001) * 1e9) + 1 with t in milliseconds; then
// SYSRANDOM is set to the seed. Type 2: SYSRANEND is set to the seed as it
// is. Any other type does nothing.
void num_seed_setup(int32_t* seed, int32_t type);
