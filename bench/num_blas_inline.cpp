// Where the reference BLAS starts to beat the inline loops of
// num_blas_inner.h: ddot and daxpy at unit and non-unit stride, each length
// once inline and once through the BLAS. The threshold kNumInlineMax is read
// off the lengths at which the two rows of a pair cross.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "num/num_blas_inner.h"

namespace {

struct Vectors {
  std::vector<double> x, y;
  Vectors(int32_t n, int32_t inc) : x(static_cast<size_t>(n) * inc), y(static_cast<size_t>(n) * inc) {
    for (size_t i = 0; i < x.size(); ++i) {
      x[i] = 1.0 + 1e-3 * static_cast<double>(i % 97);
      y[i] = 0.5 - 1e-3 * static_cast<double>(i % 89);
    }
  }
};

template <bool kInline>
void BM_ddot(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const int32_t inc = static_cast<int32_t>(state.range(1));
  Vectors v(n, inc);
  for (auto _ : state) {
    benchmark::DoNotOptimize(v.x.data());
    double s = kInline ? num_ddot_loop(v.x.data(), inc, v.y.data(), inc, n) : ddot_(&n, v.x.data(), &inc, v.y.data(), &inc);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

template <bool kInline>
void BM_daxpy(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const int32_t inc = static_cast<int32_t>(state.range(1));
  Vectors v(n, inc);
  // a and -a in turn keep y bounded.
  double a = 1e-3;
  for (auto _ : state) {
    if (kInline) {
      num_daxpy_loop(v.y.data(), inc, v.x.data(), inc, n, a);
    } else {
      daxpy_(&n, &a, v.x.data(), &inc, v.y.data(), &inc);
    }
    a = -a;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void Lengths(benchmark::internal::Benchmark* b) {
  for (int inc : {1, 3})
    for (int n : {4, 10, 16, 32, 64, 128, 256, 512, 1024, 4096}) b->Args({n, inc});
}

BENCHMARK(BM_ddot<true>)->Name("ddot_inline")->Apply(Lengths);
BENCHMARK(BM_ddot<false>)->Name("ddot_blas")->Apply(Lengths);
BENCHMARK(BM_daxpy<true>)->Name("daxpy_inline")->Apply(Lengths);
BENCHMARK(BM_daxpy<false>)->Name("daxpy_blas")->Apply(Lengths);

}  // namespace
