// Cost per call of the generators behind the simulated likelihoods, whose
// draws call them millions of times per fit.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "num/num_halton.h"
#include "num/num_random.h"

namespace {

void BM_num_uniform(benchmark::State& state) {
  int32_t seed = 12345;
  for (auto _ : state) benchmark::DoNotOptimize(num_uniform(&seed));
}
BENCHMARK(BM_num_uniform);

// Indexes 11, 12, ... as the Halton draws use them; base 113 is the 30th
// prime, with fewer digits per index.
void BM_num_radical_inverse(benchmark::State& state) {
  const int32_t base = static_cast<int32_t>(state.range(0));
  double index = 11;
  for (auto _ : state) {
    benchmark::DoNotOptimize(num_radical_inverse(index, base));
    index = index < 1e6 ? index + 1 : 11;
  }
}
BENCHMARK(BM_num_radical_inverse)->Arg(2)->Arg(113);

}  // namespace
