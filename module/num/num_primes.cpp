// num_first_primes: the bound from the checkpoint table, the sieve's bit
// array from a named work pool of the host toolkit, the pool destroyed on
// every way out.
#include "num/num_primes.h"

#include "abi/host_types.h"
#include "host/module_globals.h"

namespace {

// Flags of the pool descriptor and of the bit array's allocation. They do
// not ask for zeroed memory; the toolkit's named pools zero every block,
// which the sieve relies on.
constexpr uint32_t kWorkPoolFlags = 0x80000000u;
constexpr int32_t kBitArrayFlags = static_cast<int32_t>(0x80000000u);

}  // namespace

int32_t num_first_primes(int32_t count, uint32_t* out) {
  // A count below 1 would have the fill write out[0] into an empty array.
  if (count < 1 || count > kNumPrimesMax || out == nullptr) return 1;
  const uint32_t bound = num_prime_bound(count);
  if (hx_toolkit == nullptr) return 1;
  HxPoolDescriptor descriptor{};
  descriptor.word0 = kWorkPoolFlags;
  HxPool* pool = hx_toolkit->ops->named_pool(hx_toolkit, &descriptor, 0, "WORKPOOL");
  if (pool == nullptr) return 1;
  auto* bits = static_cast<uint8_t*>(pool->ops->allocate(pool, num_prime_bits_bytes(bound), kBitArrayFlags));
  if (bits == nullptr) {
    pool->ops->destroy(pool);
    return 1;
  }
  num_sieve_primes(count, bound, bits, out);
  pool->ops->destroy(pool);
  return 0;
}
