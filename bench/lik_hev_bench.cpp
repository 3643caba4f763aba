// Heteroscedastic extreme value evaluations against plain references.
//
// Gradient: one lik_hev_gradient (log-likelihood, gradient and per-set
// outer products) over 20,000 choice sets of 4 alternatives and 8
// regressors from a fixed seed, held in memory, with the 40-point rule,
// against a plain fused loop with std::exp (no frame, no guards). The two
// must agree to 1e-10 before anything is timed; the counters give both
// rates in choice sets per second of thread CPU time and their ratio (the
// goal: at most 1.5).
//
// Adaptive integrals: the probability integral of each of 2,000 sets by
// num_integrate with the model's request, counting its integrand calls;
// the counters give the calls per integral and the time of one integrand
// call against that of one Laguerre node term (the goal: at most 2).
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
#include "lik/lik_hev.h"
#include "lik/lik_hev_set.h"
#include "model/mdl_run.h"

namespace {

// Changing any of these sizes also means changing the hand-written alternatives list {1, 2, 3, 4}
// in Bench, which must have kAlts entries.
constexpr int32_t kSets = 20000;
constexpr int32_t kAlts = 4;
constexpr int32_t kK = 8;
// One scale is held at 1 for identification, so 4 alternatives leave 3 free scales and kN = 8 + 3
// = 11 parameters.
constexpr int32_t kScales = kAlts - 1;
constexpr int32_t kN = kK + kScales;
constexpr int32_t kNodes = 40;
constexpr int32_t kWidth = 1 + kK + 3;  // slot 0, x, response, ID, alternative
constexpr int32_t kAdaptiveSets = 2000;

// Blocks come back zeroed, and bench_free does nothing, so a block handed to a routine stays valid
// until the process ends.
void* bench_allocate(HostAllocator*, int64_t size, int32_t) { return std::calloc(1, static_cast<size_t>(size)); }
void bench_free(HostAllocator*, void*, int64_t, int32_t) {}
const HostAllocatorOps kBenchPoolOps = {bench_allocate, bench_free};

// The context holds raw pointers into this object's own vectors and members. It must therefore
// stay at one address, and no vector may grow after the constructor has taken its data().
struct Bench {
  std::vector<double> rows, params, gradient, outer, set_rows, nodes, weights;
  std::vector<int32_t> alternatives{1, 2, 3, 4};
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
    std::mt19937_64 gen(20261216);
    std::uniform_real_distribution<double> u(-1, 1);
    // Parameters are drawn before the rows from the same generator, so adding or reordering a draw
    // changes all data after it. Coefficients lie in [-0.4, 0.4) and scales in [0.6, 1.4); the
    // scales stay positive, so the reference can divide by them.
    for (int32_t i = 0; i < kK; ++i) params.push_back(0.4 * u(gen));
    for (int32_t i = 0; i < kScales; ++i) params.push_back(1.0 + 0.4 * u(gen));
    rows.reserve(static_cast<size_t>(kSets) * kAlts * kWidth + 1);
    rows.push_back(0.0);  // the first row starts one double past the block
    for (int32_t s = 0; s < kSets; ++s) {
      // The choice is drawn independently of the regressors, and exactly one row of each set gets
      // response 1.
      const int32_t chosen = static_cast<int32_t>(gen() % kAlts);
      for (int32_t j = 0; j < kAlts; ++j) {
        rows.push_back(1.0);
        for (int32_t i = 0; i < kK; ++i) rows.push_back(u(gen));
        rows.push_back(j == chosen ? 1.0 : 0.0);
        rows.push_back(s + 1);
        rows.push_back(j + 1);
      }
    }
    gradient.assign(kN, 0.0);
    // For kN = 11 this is 77 doubles: 66 for the packed lower triangle and 11 more behind it. The
    // agreement check reads only the first 66.
    outer.assign(kN * (kN + 3) / 2, 0.0);
    set_rows.assign(kAlts * kWidth, 0.0);
    nodes.assign(kNodes, 0.0);
    weights.assign(kNodes, 0.0);
    mdl_laguerre_nodes(kNodes, 1e-12, 50, nodes.data(), weights.data());
    ms.regressor_count = kK;
    ms.response_count = 1;
    ms.row_stride = kWidth;
    ms.alt_count = kAlts;
    ms.alternatives = alternatives.data();
    ms.scale_count = kScales;
    ms.problem_n = kN;
    ms.integration_method = INTEGRATE_LAGUERRE;
    ms.node_count = kNodes;
    // Value and derivatives share one node array, as in the reference, which evaluates both at the
    // same 40 points.
    ms.laguerre_nodes = ms.deriv_nodes = nodes.data();
    ms.laguerre_weights = weights.data();
    ms.row_count = kSets * kAlts;
    ms.group_obs = kSets * kAlts;
    ms.design_rows = rows.data();
    ms.set_rows = set_rows.data();
    ms.params = params.data();
    ms.gradient = gradient.data();
    ms.outer_products = outer.data();
    mf.noint = 1;
    mf.rows_in_memory = 1;
    // The reference forms the outer products on each run, so the routine has to as well, or the
    // check on them would fail and the two times would cover different work.
    mo.accumulate_outer = 1;
    ctx.mstate = &ms;
    ctx.mflags = &mf;
    ctx.mopts = &mo;
    ctx.run = &run;
    ctx.model_pool = &pool;
  }
  // Skips the leading double, then whole sets of 4 * 12 doubles: set 2 starts at index 1 + 96 =
  // 97.
  const double* set(int32_t s) const { return rows.data() + 1 + static_cast<size_t>(s) * kAlts * kWidth; }
  // Takes the alternative's number, counted from 1. Alternative 1 has the fixed scale 1;
  // alternative 2 reads params[8] and alternative 4 reads params[10].
  double scale(int32_t alt) const { return alt == 1 ? 1.0 : params[static_cast<size_t>(kK + alt - 2)]; }
};

Bench& bench() {
  static Bench b;
  return b;
}

// The reference: per set and node, F_j, S and e^-S once, then P, the
// coefficient and scale sums, g_s = D / P, its outer product and ln P.
double reference(const Bench& b, double* g, double* outer) {
  double ll = 0;
  for (int32_t i = 0; i < kN; ++i) g[i] = 0;
  for (int32_t i = 0; i < kN * (kN + 1) / 2; ++i) outer[i] = 0;
  for (int32_t s = 0; s < kSets; ++s) {
    const double* set = b.set(s);
    double v[kAlts], sc[kAlts];
    int32_t c = 0;
    for (int32_t j = 0; j < kAlts; ++j) {
      const double* x = set + j * kWidth + 1;
      double d = 0;
      for (int32_t i = 0; i < kK; ++i) d += x[i] * b.params[static_cast<size_t>(i)];
      v[j] = d;
      sc[j] = b.scale(j + 1);
      // x starts at slot 1 of the row, so x[kK] is the response just behind the last regressor.
      if (x[kK] != 0) c = j;
    }
    const double* xc = set + c * kWidth + 1;
    const double a = 1.0 / sc[c];
    double p = 0, d[kN] = {};
    for (int32_t k = 0; k < kNodes; ++k) {
      const double lx = std::log(b.nodes[static_cast<size_t>(k)]), w = b.weights[static_cast<size_t>(k)];
      // The node stands for x = exp(-s_c * error), so the chosen error is -a ln x and t is the
      // chosen alternative's total utility. At x = 1 the logarithm is 0 and t equals v[c]. The
      // factor e^-x of the integral is already in the weight.
      const double t = v[c] - a * lx;
      double f[kAlts], sum = 0, u = 0;
      for (int32_t j = 0; j < kAlts; ++j) {
        // f[c] is never set, so every later loop over f has to skip the chosen row too.
        if (j == c) continue;
        f[j] = std::exp(-(t - v[j]) * sc[j]);
        sum += f[j];
        // u is -dS/dt, kept for the derivative by the chosen alternative's own scale.
        u += sc[j] * f[j];
      }
      const double e = std::exp(-sum);
      p += w * e;
      // F_j falls as the chosen utility rises, so the derivative of e^-S by coefficient i is e^-S
      // times the sum of s_j F_j (x_ci - x_ji).
      for (int32_t i = 0; i < kK; ++i) {
        double tk = 0;
        for (int32_t j = 0; j < kAlts; ++j)
          if (j != c) tk += sc[j] * f[j] * (xc[i] - set[j * kWidth + 1 + i]);
        d[i] += w * (e * tk);
      }
      // Derivative by the scales of the alternatives not chosen. Row 0 has no free scale, hence j
      // > 0; row 2 adds to d[8 + 1] = d[9].
      for (int32_t j = 0; j < kAlts; ++j)
        if (j != c && j > 0) d[kK + j - 1] += w * (e * (f[j] * (t - v[j])));
      // The chosen scale acts only through a = 1/s: dt/ds = a * a * lx, and multiplied by u this
      // gives the change of -S.
      if (c > 0) d[kK + c - 1] += w * (e * (a * a * lx * u));
    }
    ll += std::log(p);
    double gs[kN];
    // d holds the derivative of P, so dividing by P gives that of ln P. It must wait until the
    // node loop has completed p.
    for (int32_t i = 0; i < kN; ++i) g[i] += (gs[i] = d[i] / p);
    for (int32_t i = 0; i < kN; ++i)
      for (int32_t j = 0; j <= i; ++j) outer[j + i * (i + 1) / 2] += gs[i] * gs[j];
  }
  return ll;
}

double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

bool agree(double a, double b) { return std::fabs(a - b) <= 1e-10 * std::max(1.0, std::fabs(b)); }

void BM_lik_hev_gradient(benchmark::State& state) {
  Bench& b = bench();
  double g_ref[kN], outer_ref[kN * (kN + 1) / 2];
  // This untimed call fills the objective, gradient and outer products that the check below reads,
  // so it has to come first.
  if (lik_hev_gradient(&b.ctx) != 0) {
    state.SkipWithError("lik_hev_gradient failed");
    return;
  }
  bool ok = agree(b.mo.objective, reference(b, g_ref, outer_ref));
  for (int32_t i = 0; i < kN; ++i) ok = ok && agree(b.gradient[static_cast<size_t>(i)], g_ref[i]);
  for (int32_t i = 0; i < kN * (kN + 1) / 2; ++i) ok = ok && agree(b.outer[static_cast<size_t>(i)], outer_ref[i]);
  if (!ok) {
    state.SkipWithError("the routine and the reference disagree beyond 1e-10");
    return;
  }
  double routine = 0, plain = 0;
  // Both sides run in every iteration, so a drift in clock speed touches both and largely cancels
  // in the ratio.
  for (auto _ : state) {
    const double t0 = thread_seconds();
    benchmark::DoNotOptimize(lik_hev_gradient(&b.ctx));
    benchmark::ClobberMemory();
    const double t1 = thread_seconds();
    benchmark::DoNotOptimize(reference(b, g_ref, outer_ref));
    benchmark::ClobberMemory();
    const double t2 = thread_seconds();
    routine += t1 - t0;
    plain += t2 - t1;
  }
  const double sets = static_cast<double>(state.iterations()) * kSets;
  state.counters["routine_sets_per_s"] = benchmark::Counter(sets / routine);
  state.counters["reference_sets_per_s"] = benchmark::Counter(sets / plain);
  state.counters["ratio"] = benchmark::Counter(routine / plain);
}
BENCHMARK(BM_lik_hev_gradient)->Unit(benchmark::kMillisecond);

// The set context of set s's chosen row, as the evaluation fills it.
struct SetContext {
  // c points into the arrays beside it, so a filled SetContext must not be copied or moved.
  double v[kAlts], s[kAlts], f[kAlts], d[kAlts], z[kN];
  int32_t m[kAlts];
  const double* x[kAlts];
  HevSetContext c{};
};

void fill(const Bench& b, int32_t s, SetContext& sc) {
  const double* set = b.set(s);
  int32_t chosen = 0, count = 0;
  double vc = 0;
  for (int32_t j = 0; j < kAlts; ++j) {
    const double* x = set + j * kWidth + 1;
    double d = 0;
    for (int32_t i = 0; i < kK; ++i) d += x[i] * b.params[static_cast<size_t>(i)];
    // The chosen row is left out and the others close up in order. With row 1 chosen, rows 0, 2
    // and 3 take slots 0, 1 and 2, with scale indices kHevUnitScale, 1 and 2.
    if (x[kK] != 0) {
      chosen = j;
      vc = d;
      continue;
    }
    sc.v[count] = d;
    sc.s[count] = b.scale(j + 1);
    sc.m[count] = j == 0 ? kHevUnitScale : j - 1;
    sc.x[count] = x;
    ++count;
  }
  HevSetContext& c = sc.c;
  // Clears all fields first; lik_hev_inverse_scale below writes own_rate into c, so the reset
  // cannot come later.
  c = HevSetContext{};
  c.n_coef = kK;
  c.node_count = kNodes;
  c.nodes = b.nodes.data();
  c.weights = b.weights.data();
  c.chosen_utility = vc;
  c.a = lik_hev_inverse_scale(b.scale(chosen + 1), false, &c.own_rate);
  c.chosen_param = chosen == 0 ? kHevUnitScale : chosen - 1;
  c.chosen_x = set + chosen * kWidth + 1;
  c.other_count = count;
  c.other_v = sc.v;
  c.other_s = sc.s;
  c.other_m = sc.m;
  c.other_x = sc.x;
  c.node_f = sc.f;
  c.node_d = sc.d;
  c.node_z = sc.z;
}

// A running total that is never reset; the benchmark takes the difference around each iteration.
// It sits outside the context because the callback's data pointer already carries the set.
int64_t g_calls = 0;
int32_t counted_integrand(double x, void* data, double* value) {
  ++g_calls;
  return lik_hev_prob_integrand(x, data, value);
}

void BM_lik_hev_adaptive_integrand(benchmark::State& state) {
  const Bench& b = bench();
  // Sized once before filling, since a reallocation would leave each context pointing at the old
  // arrays.
  std::vector<SetContext> sets(kAdaptiveSets);
  for (int32_t s = 0; s < kAdaptiveSets; ++s) fill(b, s, sets[static_cast<size_t>(s)]);
  double integral = 0, nodes = 0, checksum = 0;
  int64_t calls = 0, terms = 0;
  for (auto _ : state) {
    const int64_t before = g_calls;
    const double t0 = thread_seconds();
    for (SetContext& sc : sets) {
      // The model's request, as every integral of a pass uses it.
      IntegratorRequest r{};
      r.eps = 0.0001;
      r.strict_boundary = 1;
      r.start = 0.001;
      r.step = 0.3;
      r.max_passes = 10;
      r.node_map = 2;
      r.user_data = &sc.c;
      r.integrand = counted_integrand;
      // Set again before each integral because the contexts are reused from one iteration to the
      // next.
      sc.c.raise_first = 1;
      double p = 0;
      // A failed integral adds nothing to the checksum, but its calls and its time still count.
      if (num_integrate(&r, &p) == 0) checksum += p;
    }
    const double t1 = thread_seconds();
    for (const SetContext& sc : sets)
      for (int32_t k = 0; k < kNodes; ++k) checksum += lik_hev_node_term(b.weights[static_cast<size_t>(k)], b.nodes[static_cast<size_t>(k)], &sc.c);
    const double t2 = thread_seconds();
    integral += t1 - t0;
    nodes += t2 - t1;
    calls += g_calls - before;
    terms += static_cast<int64_t>(kAdaptiveSets) * kNodes;
  }
  benchmark::DoNotOptimize(checksum);
  const double integrals = static_cast<double>(state.iterations()) * kAdaptiveSets;
  // The timed span covers all of num_integrate and the filling of the request, so the integrator's
  // own work is spread over its integrand calls.
  const double per_call = integral / static_cast<double>(calls);
  const double per_term = nodes / static_cast<double>(terms);
  state.counters["calls_per_integral"] = benchmark::Counter(static_cast<double>(calls) / integrals);
  state.counters["ns_per_integrand_call"] = benchmark::Counter(1e9 * per_call);
  state.counters["ns_per_node_term"] = benchmark::Counter(1e9 * per_term);
  state.counters["ratio"] = benchmark::Counter(per_call / per_term);
}
BENCHMARK(BM_lik_hev_adaptive_integrand)->Unit(benchmark::kMillisecond);

}  // namespace
