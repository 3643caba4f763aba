// The checkpoint table of the prime sieve: (n, p_n) pairs, p_n the n-th
// prime, that give the sieve its upper bound. The values are constants,
// checked against a plain sieve by the tests; nothing computes them here.
#include "num/num_primes.h"

const NumPrimeCheckpoint num_prime_checkpoints[kNumPrimeCheckpoints] = {
    {1, 2},
    {2, 3},
    {3, 5},
    {4, 7},
    {5, 11},
    {6, 13},
    {7, 17},
    {8, 19},
    {9, 23},
    {10, 29},
    {20, 71},
    {30, 113},
    {40, 173},
    {50, 229},
    {60, 281},
    {70, 349},
    {80, 409},
    {90, 463},
    {100, 541},
    {200, 1223},
    {300, 1987},
    {400, 2741},
    {500, 3571},
    {600, 4409},
    {700, 5279},
    {800, 6133},
    {900, 6997},
    {1000, 7919},
    {2000, 17389},
    {3000, 27449},
    {4000, 37813},
    {5000, 48611},
    {6000, 59359},
    {7000, 70657},
    {8000, 81799},
    {9000, 93179},
    {10000, 104729},
    {20000, 224737},
    {30000, 350377},
    {40000, 479909},
    {50000, 611953},
    {60000, 746773},
    {70000, 882377},
    {80000, 1020379},
    {90000, 1159523},
    {100000, 1299709},
    {200000, 2750159},
    {300000, 4256233},
    {400000, 5800079},
    {500000, 7368787},
    {600000, 8960453},
    {700000, 10570841},
    {800000, 12195257},
    {900000, 13834103},
    {1000000, 15485863},
    {2000000, 32452843},
    {3000000, 49979687},
    {4000000, 67867967},
    {5000000, 86028121},
};

uint32_t num_prime_bound(int32_t count) {
  int32_t lo = 0;
  int32_t hi = kNumPrimeCheckpoints - 1;
  while (hi - lo > 1) {
    const int32_t mid = (lo + hi) / 2;
    if (num_prime_checkpoints[mid].n == count) return num_prime_checkpoints[mid].prime;
    if (count < num_prime_checkpoints[mid].n) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return num_prime_checkpoints[hi].prime;
}
