// The Lehmer generator with modulus 2^31 - 1, reduced without a division.
#include "num/num_random.h"

double num_uniform(int32_t* seed) {
  // The seed is read as unsigned, so the product always fits in 64 bits.
  const uint64_t q = uint64_t{static_cast<uint32_t>(*seed)} * kNumUniformMultiplier;
  // 2^31 = 1 mod (2^31 - 1): fold the high part onto the low 31 bits.
  uint64_t s = (q >> 31) + (q & 0x7FFFFFFFu);
  if (s >= kNumUniformModulus) s -= kNumUniformModulus;
  *seed = static_cast<int32_t>(s);
  return static_cast<double>(s) / static_cast<double>(kNumUniformModulus);
}
