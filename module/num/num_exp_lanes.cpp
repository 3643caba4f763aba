// num_exp over an array, four lanes at a time where the CPU has AVX
// (num_exp_avx.h); a lane outside the vector form's range goes through
// num_exp, so the bits never depend on the path.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "host/module_globals.h"
#include "num/num_exp_avx.h"
#include "num/num_expow.h"

namespace {

double guarded(double x) { return x < kNumLogDblMax ? num_exp(x) : 0.0; }

__attribute__((target("avx"))) int64_t exp_lanes_avx(const double* x, double* out, int64_t n) {
  int64_t bad = 0;
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d v = _mm256_loadu_pd(x + i);
    if (_mm256_movemask_pd(num_exp_avx_in_range(v)) != 0xF) {
      for (int64_t k = i; k < i + 4; ++k) {
        bad += x[k] < kNumLogDblMax ? 0 : 1;
        out[k] = guarded(x[k]);
      }
      continue;
    }
    _mm256_storeu_pd(out + i, num_exp_avx(v));
  }
  for (; i < n; ++i) {
    bad += x[i] < kNumLogDblMax ? 0 : 1;
    out[i] = guarded(x[i]);
  }
  return bad;
}

}  // namespace

int64_t num_exp_lanes(const double* x, double* out, int64_t n) {
  if (host_cpu_features & kHostCpuAvx) return exp_lanes_avx(x, out, n);
  int64_t bad = 0;
  for (int64_t i = 0; i < n; ++i) {
    bad += x[i] < kNumLogDblMax ? 0 : 1;
    out[i] = guarded(x[i]);
  }
  return bad;
}
