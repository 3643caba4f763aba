// The first N primes, the bases of the Halton draws, by an odd-only sieve in
// a named work pool of the host toolkit, bounded by a table of checkpoints.
#pragma once
#include <cstdint>

// Largest count num_first_primes serves: the last checkpoint.
inline constexpr int32_t kNumPrimesMax = 5000000;
inline constexpr int32_t kNumPrimeCheckpoints = 59;

struct NumPrimeCheckpoint {
  int32_t n;       // a prime's position, 1-based
  uint32_t prime;  // the n-th prime
};

// n = 1..10, 20..100 by 10, 200..1000 by 100, and so on to 100000..1000000
// by 100000, then 2000000..5000000 by 1000000.
extern const NumPrimeCheckpoint num_prime_checkpoints[kNumPrimeCheckpoints];

// The sieve's upper bound for count primes (1 <= count <= 5000000): the
// prime of the checkpoint that count matches, else of the next one above.
uint32_t num_prime_bound(int32_t count);

// Bytes of the sieve's bit array for a bound.
inline int64_t num_prime_bits_bytes(uint32_t bound) { return int64_t{bound} / 16 + 1; }

// Sieves the odd numbers below bound in bits (num_prime_bits_bytes(bound)
// bytes, all clear on entry) until count primes are known, and writes the
// first count primes to out. Bit ((c >> 1) & 7) of byte c / 16 marks the odd
// number c as composite.
void num_sieve_primes(int32_t count, uint32_t bound, uint8_t* bits, uint32_t* out);

// Writes the first count primes to out: 0 when done; 1 when count is below 1
// or above 5000000, out is NULL, or the host gives no work pool or no bit
// array. The pool lives only during the call.
int32_t num_first_primes(int32_t count, uint32_t* out);
