// Time per call of the module's exponential and normal-distribution routines
// beside the C library's exp and erfc, in one run. The goal: num_exp within
// 2.5 times std::exp.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "num/num_expow.h"
#include "num/num_normal.h"

namespace {

// Arguments spread over the range the likelihoods use, fixed for every run.
std::vector<double> spread(double lo, double hi) {
  std::vector<double> v(4096);
  for (size_t i = 0; i < v.size(); ++i) v[i] = lo + (hi - lo) * ((i * 2654435761u) % 4096) / 4096.0;
  return v;
}

template <double (*F)(double)>
void per_call(benchmark::State& state, double lo, double hi) {
  const std::vector<double> args = spread(lo, hi);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(F(args[i]));
    i = (i + 1) & 4095;
  }
}

double std_exp(double x) { return std::exp(x); }
double std_erfc(double x) { return std::erfc(x); }

void BM_num_exp(benchmark::State& s) { per_call<num_exp>(s, -700, 700); }
void BM_std_exp(benchmark::State& s) { per_call<std_exp>(s, -700, 700); }
void BM_num_exp_small(benchmark::State& s) { per_call<num_exp>(s, -20, 20); }
void BM_std_exp_small(benchmark::State& s) { per_call<std_exp>(s, -20, 20); }
void BM_num_normal_cdf(benchmark::State& s) { per_call<num_normal_cdf>(s, -8, 8); }
void BM_std_erfc(benchmark::State& s) { per_call<std_erfc>(s, -5.7, 5.7); }
void BM_num_normal_quantile(benchmark::State& s) { per_call<num_normal_quantile>(s, 1e-6, 1 - 1e-6); }

}  // namespace

BENCHMARK(BM_num_exp);
BENCHMARK(BM_std_exp);
BENCHMARK(BM_num_exp_small);
BENCHMARK(BM_std_exp_small);
BENCHMARK(BM_num_normal_cdf);
BENCHMARK(BM_std_erfc);
BENCHMARK(BM_num_normal_quantile);
BENCHMARK_MAIN();
