// One objective-and-gradient evaluation of a conditional logit against a
// plain reference over the same rows: two loops with std::exp, no frame,
// no guards. Two forms of the routines: lik_cl_loglik plus lik_cl_gradient
// (two passes, as the reference makes two loops), and the one evaluation
// with value and gradient in its mask that the optimiser's gradient
// callback makes. Data: 100,000 choice sets of 5 alternatives and 10
// regressors from a fixed seed, held in memory. The counters give both
// rates in choice sets per second of thread CPU time and the ratio of the
// routines' time to the reference's (the goal: at most 1.1).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <time.h>
#include <vector>

#include "abi/host_types.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "env/host_system.h"
#include "host/module_globals.h"
#include "num/num_lanes.h"
#include "lik/lik_cl.h"
#include "lik/lik_eval.h"

namespace {

constexpr int32_t kSets = 100000;
constexpr int32_t kAlts = 5;
constexpr int32_t kK = 10;
constexpr int32_t kWidth = 1 + kK + 3;  // slot 0, x, response, ID, alternative

// The per-model pool of the benchmark: plain blocks, never freed.
void* bench_allocate(HostAllocator*, int64_t size, int32_t) { return std::calloc(1, static_cast<size_t>(size)); }
void bench_free(HostAllocator*, void*, int64_t, int32_t) {}
const HostAllocatorOps kBenchPoolOps = {bench_allocate, bench_free};

struct Bench {
  std::vector<double> rows, params, gradient, outer, hessian, set_rows;
  ProcContext ctx{};
  ModelState ms{};
  ModelFlags mf{};
  ModelOptions mo{};
  RunState run{};
  HostAllocator pool{&kBenchPoolOps};

  Bench() {
    // The CPU's paths, as the host reports them.
    host_cpu_features = host_cpu_feature_word();
    num_lanes_fill(host_cpu_features);
    std::mt19937_64 gen(20261215);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int32_t i = 0; i < kK; ++i) params.push_back(0.5 * u(gen));
    rows.reserve(static_cast<size_t>(kSets) * kAlts * kWidth + 1);
    rows.push_back(0.0);  // the first row starts one double past the block, as the data pass holds it
    for (int32_t s = 0; s < kSets; ++s) {
      const int32_t chosen = static_cast<int32_t>(gen() % kAlts);
      for (int32_t j = 0; j < kAlts; ++j) {
        rows.push_back(1.0);
        for (int32_t i = 0; i < kK; ++i) rows.push_back(u(gen));
        rows.push_back(j == chosen ? 1.0 : 0.0);
        rows.push_back(s + 1);
        rows.push_back(j + 1);
      }
    }
    gradient.assign(kK, 0.0);
    outer.assign(kK * (kK + 3) / 2, 0.0);
    hessian.assign(kK * (kK + 1) / 2, 0.0);
    set_rows.assign(kAlts * kWidth, 0.0);
    ms.regressor_count = kK;
    ms.response_count = 1;
    ms.row_stride = kWidth;
    ms.alt_count = kAlts;
    ms.problem_n = kK;
    ms.row_count = kSets * kAlts;
    ms.group_obs = kSets * kAlts;
    ms.design_rows = rows.data();
    ms.set_rows = set_rows.data();
    ms.params = params.data();
    ms.gradient = gradient.data();
    ms.outer_products = outer.data();
    ms.covariance = hessian.data();
    mf.noint = 1;
    mf.rows_in_memory = 1;
    ctx.mstate = &ms;
    ctx.mflags = &mf;
    ctx.mopts = &mo;
    ctx.run = &run;
    ctx.model_pool = &pool;
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

// The reference: per set, utilities, their maximum, shifted exponentials,
// then ln P of the chosen row; and the gradient sum of x_c - sum P_j x_j.
// Set s's utilities into v; returns their maximum, *chosen the chosen row.
inline double reference_utilities(const Bench& b, int32_t s, double* v, int32_t* chosen) {
  const double* set = b.rows.data() + 1 + static_cast<size_t>(s) * kAlts * kWidth;
  double m = -INFINITY;
  for (int32_t j = 0; j < kAlts; ++j) {
    const double* x = set + j * kWidth + 1;
    double d = 0;
    for (int32_t i = 0; i < kK; ++i) d += x[i] * b.params[i];
    v[j] = d;
    if (d > m) m = d;
    if (x[kK] != 0) *chosen = j;
  }
  return m;
}

double reference_loglik(const Bench& b) {
  double ll = 0;
  for (int32_t s = 0; s < kSets; ++s) {
    double v[kAlts];
    int32_t c = 0;
    const double m = reference_utilities(b, s, v, &c);
    const double vc = v[c];
    double sum = 0;
    for (int32_t j = 0; j < kAlts; ++j) sum += std::exp(v[j] - m);
    ll += vc - m - std::log(sum);
  }
  return ll;
}

void reference_gradient(const Bench& b, double* g) {
  for (int32_t i = 0; i < kK; ++i) g[i] = 0;
  for (int32_t s = 0; s < kSets; ++s) {
    const double* set = b.rows.data() + 1 + static_cast<size_t>(s) * kAlts * kWidth;
    double v[kAlts];
    int32_t c = 0;
    const double m = reference_utilities(b, s, v, &c);
    const double* xc = set + c * kWidth + 1;
    double sum = 0;
    for (int32_t j = 0; j < kAlts; ++j) sum += (v[j] = std::exp(v[j] - m));
    for (int32_t i = 0; i < kK; ++i) g[i] += xc[i];
    for (int32_t j = 0; j < kAlts; ++j) {
      const double* x = set + j * kWidth + 1;
      const double p = v[j] / sum;
      for (int32_t i = 0; i < kK; ++i) g[i] -= p * x[i];
    }
  }
}

// CPU time of this thread: the two figures stay comparable on a busy machine.
double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

bool agree(double a, double b) { return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(b)); }

// Times routines against the reference, alternately within each iteration,
// after checking that they agree.
template <typename Routines>
void run_against_reference(benchmark::State& state, Routines routines_call) {
  Bench& b = bench();
  double g_ref[kK];
  const double ll = lik_cl_loglik(&b.ctx);
  if (lik_cl_gradient(&b.ctx) != 0) {
    state.SkipWithError("lik_cl_gradient failed");
    return;
  }
  reference_gradient(b, g_ref);
  bool ok = agree(ll, reference_loglik(b));
  for (int32_t i = 0; i < kK; ++i) ok = ok && agree(b.gradient[i], g_ref[i]);
  if (!ok) {
    state.SkipWithError("the routines and the reference disagree beyond 1e-12");
    return;
  }
  double routines = 0, reference = 0;
  for (auto _ : state) {
    const double t0 = thread_seconds();
    routines_call(b);
    benchmark::ClobberMemory();
    const double t1 = thread_seconds();
    benchmark::DoNotOptimize(reference_loglik(b));
    reference_gradient(b, g_ref);
    benchmark::DoNotOptimize(g_ref);
    benchmark::ClobberMemory();
    const double t2 = thread_seconds();
    routines += t1 - t0;
    reference += t2 - t1;
  }
  const double sets = static_cast<double>(state.iterations()) * kSets;
  state.counters["routines_sets_per_s"] = benchmark::Counter(sets / routines);
  state.counters["reference_sets_per_s"] = benchmark::Counter(sets / reference);
  state.counters["ratio"] = benchmark::Counter(routines / reference);
}

void BM_lik_cl_objective_and_gradient(benchmark::State& state) {
  run_against_reference(state, [](Bench& b) {
    benchmark::DoNotOptimize(lik_cl_loglik(&b.ctx));
    benchmark::DoNotOptimize(lik_cl_gradient(&b.ctx));
  });
}
BENCHMARK(BM_lik_cl_objective_and_gradient)->Unit(benchmark::kMillisecond);

void BM_lik_cl_evaluate_value_and_gradient(benchmark::State& state) {
  run_against_reference(state, [](Bench& b) {
    benchmark::DoNotOptimize(lik_cl_evaluate(&b.ctx, kLikValue | kLikGradient));
  });
}
BENCHMARK(BM_lik_cl_evaluate_value_and_gradient)->Unit(benchmark::kMillisecond);

}  // namespace
