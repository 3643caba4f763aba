// Cost per call of the generators behind the simulated likelihoods, whose
// draws call them millions of times per fit.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "num/num_halton.h"
#include "num/num_random.h"
#include "num/num_truncnorm.h"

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

// One GHK step: N(0.3, 1.2^2) truncated above at 0.8, with the uniform from
// the seed (kind 1) or the Halton coordinate in base 3 (kind 2).
void BM_num_truncnorm_draw(benchmark::State& state) {
  const int32_t kind = static_cast<int32_t>(state.range(0));
  double seed = 12345;
  double index = 11;
  double p = 0, u = 0, z = 0;
  for (auto _ : state) {
    double* draw_state = kind == kNumDrawUniform ? &seed : &index;
    benchmark::DoNotOptimize(num_truncnorm_draw(kind, draw_state, 3, 0, 0.3, 1.2, -1e300, 0.8, &p, &u, &z));
    benchmark::DoNotOptimize(z);
    index = index < 1e6 ? index + 1 : 11;
  }
}
BENCHMARK(BM_num_truncnorm_draw)->Arg(kNumDrawUniform)->Arg(kNumDrawHalton);

}  // namespace
