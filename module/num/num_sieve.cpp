// The odd-only sieve of Eratosthenes behind num_first_primes. It writes only
// into the caller's bit array and output, so it runs the same on any memory.
#include "num/num_primes.h"

namespace {

bool sieve_is_marked(const uint8_t* bits, uint64_t c) {
  return (bits[c / 16] >> ((c >> 1) & 7)) & 1u;
}

void sieve_mark(uint8_t* bits, uint64_t c) {
  bits[c / 16] |= static_cast<uint8_t>(1u << ((c >> 1) & 7));
}

}  // namespace

void num_sieve_primes(int32_t count, uint32_t bound, uint8_t* bits, uint32_t* out) {
  int32_t found = 1;  // 2
  for (uint64_t i = 3; i < bound && found < count; i += 2) {
    if (sieve_is_marked(bits, i)) continue;
    if (++found == count) break;
    // Odd multiples below i * i have a smaller prime factor and are marked
    // already, so starting there leaves the same bits as starting at 3i.
    for (uint64_t m = i * i; m < bound; m += 2 * i) sieve_mark(bits, m);
  }
  // The count-th prime is at most the bound, whose bit the sieve never sets.
  out[0] = 2;
  int32_t filled = 1;
  for (uint64_t c = 3; filled < count; c += 2) {
    if (!sieve_is_marked(bits, c)) out[filled++] = static_cast<uint32_t>(c);
  }
}
