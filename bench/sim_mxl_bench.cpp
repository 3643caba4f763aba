// The mixed logit on the Electricity data (4,308 choice sets of 4
// alternatives, read from the peer-data folder; skipped without it), all six
// coefficients normal, R Halton draws held in memory, at the peer's
// cross-section estimates:
// - the draw preparation: every decision maker's block into the array,
//   and apart from it the zero fill that first touches the array's pages;
// - one objective-and-gradient callback (the optimiser's gradient
//   callback's evaluation, value and gradient) beside a plain
//   reference over the same stored draws: per set and draw the utilities,
//   std::exp of each row's difference to the chosen one, the probability
//   and the gradient terms, two scalar loops and no frame, which must agree
//   with the callback to 1e-10 first;
// thread CPU seconds, the ratio callback / reference, and the process's
// peak resident memory (run one R a process for a meaningful peak:
// --benchmark_filter=BM_MxlCallback/1000).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "abi/host_types.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "env/host_system.h"
#include "host/module_globals.h"
#include "num/num_lanes.h"
#include "lik/lik_eval.h"
#include "model/mdl_draws.h"
#include "sim/sim_mxl.h"
#include "bench_model.h"
#include "mxl_param_table.h"
#include "peer_data_file.h"

namespace {

constexpr int32_t kAlts = 4;
constexpr int32_t kK = 6;
constexpr int32_t kN = 2 * kK;
constexpr int32_t kWidth = 1 + kK + 3;  // slot 0, x, response, ID, alternative

// The peer's cross-section estimates: each mean, then its standard deviation.
constexpr double kPeer[kN] = {-0.931662948043589, 0.19112435081138,  -0.199852180885834, 0.316153821209287,
                              2.1227475506619,    -0.950235655549142, 1.43074290939968,   0.971505968245797,
                              -8.76435449595515,  2.01369649774358,   -9.00707390385423,  1.24445771485855};

std::string data_path() { return peer_data_file("electricity_long.csv"); }

double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The model records over the data in memory, with the draws for R made.
struct Bench : BenchModel {
  bool ok = false;
  std::string why = "electricity_long.csv not found (peer data absent)";
  int32_t R;
  int64_t sets = 0;
  double draw_seconds = 0.0;
  double zero_fill_seconds = 0.0;
  std::vector<int32_t> alternatives{1, 2, 3, 4}, codes, bases{2, 3, 5, 7, 11, 13};
  // The parameters' positions as the model run's layout gives them.
  MxlParamTable table{std::vector<int32_t>(kK, COEF_NORMAL), 0, 0};

  explicit Bench(int32_t draws) : R(draws) {
    // The CPU's paths, as the host reports them.
    host_cpu_features = host_cpu_feature_word();
    num_lanes_fill(host_cpu_features);
    const std::string path = data_path();
    if (path.empty()) return;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // "id","chid","alt","choice","pf","cl","loc","wk","tod","seas"
    rows.push_back(0.0);     // the first row starts one double past the block
    int64_t n = 0;
    double last_set = -1.0;
    while (std::getline(in, line)) {
      std::vector<double> c;
      std::stringstream cells(line);
      std::string cell;
      while (std::getline(cells, cell, ',')) c.push_back(std::stod(cell));
      if (c.size() != 10) {
        why = "electricity_long.csv: a row without 10 values";
        return;
      }
      rows.push_back(1.0);
      for (int32_t i = 4; i < 10; ++i) rows.push_back(c[i]);
      rows.push_back(c[3]);
      rows.push_back(c[1]);
      rows.push_back(c[2]);
      if (c[1] != last_set) ++sets, last_set = c[1];
      ++n;
    }
    params.assign(kPeer, kPeer + kN);
    codes.assign(kK, COEF_NORMAL);
    wire(MODEL_MXL, kK, kWidth, kAlts, alternatives.data(), n, R);
    ms.param_table = table.table;
    ms.draw_codes = codes.data();
    ms.halton_bases = bases.data();
    // The array zero-filled first, as the per-model pool hands it out: its
    // pages are touched before the draws are timed.
    const double t0 = thread_seconds();
    const size_t bytes = static_cast<size_t>(sets) * R * kK * sizeof(double);
    ms.stored_draws = std::malloc(bytes);
    if (ms.stored_draws == nullptr) return;
    // Seen by the optimiser as used, so the fill is not folded into calloc.
    benchmark::DoNotOptimize(ms.stored_draws);
    std::memset(ms.stored_draws, 0, bytes);
    const double t1 = thread_seconds();
    const int32_t rc = mdl_draws_mixed(&ctx);
    draw_seconds = thread_seconds() - t1;
    zero_fill_seconds = t1 - t0;
    if (rc != 0 || ms.draw_block_count != sets) {
      why = "the draws could not be made";
      return;
    }
    ok = true;
  }

  // The plain reference: LL and its gradient into g.
  double plain(double* g) const {
    const auto* draws = static_cast<const double*>(ms.stored_draws);
    for (int32_t i = 0; i < kN; ++i) g[i] = 0.0;
    std::vector<double> prob(static_cast<size_t>(R) * kAlts);
    double ll = 0.0;
    int64_t s = 0;
    for (int64_t first = 0; first < static_cast<int64_t>(ms.group_obs); ++s) {
      const double* x[kAlts];
      int32_t m = 0, c = 0;
      for (; first + m < static_cast<int64_t>(ms.group_obs) && m < kAlts; ++m) {
        x[m] = rows.data() + 1 + (first + m) * kWidth + 1;
        if (m > 0 && x[m][kK + 1] != x[0][kK + 1]) break;
        if (x[m][kK] != 0.0) c = m;
      }
      first += m;
      const double* block = draws + s * R * kK;
      // Loop 1: per draw the probability of the chosen row, and of every row.
      double total = 0.0;
      for (int32_t r = 0; r < R; ++r) {
        double beta[kK], v[kAlts];
        for (int32_t k = 0; k < kK; ++k) beta[k] = params[2 * k] + params[2 * k + 1] * block[r * kK + k];
        for (int32_t j = 0; j < m; ++j) {
          v[j] = 0.0;
          for (int32_t k = 0; k < kK; ++k) v[j] += x[j][k] * beta[k];
        }
        double sum = 0.0;
        for (int32_t j = 0; j < m; ++j) sum += std::exp(v[j] - v[c]);
        for (int32_t j = 0; j < m; ++j) prob[r * kAlts + j] = std::exp(v[j] - v[c]) / sum;
        total += prob[r * kAlts + c];
      }
      ll += std::log(total / R);
      // Loop 2: d ln P = (1 / sum_r P_r) sum_r P_r (x_c - sum_j P_rj x_j) (1, d_r).
      for (int32_t r = 0; r < R; ++r) {
        const double pc = prob[r * kAlts + c];
        for (int32_t k = 0; k < kK; ++k) {
          double xbar = 0.0;
          for (int32_t j = 0; j < m; ++j) xbar += prob[r * kAlts + j] * x[j][k];
          const double t = pc * (x[c][k] - xbar) / total;
          g[2 * k] += t;
          g[2 * k + 1] += t * block[r * kK + k];
        }
      }
    }
    return ll;
  }
};

// The evaluation the optimiser's gradient callback makes.
int32_t callback(ProcContext* ctx) { return sim_mxl_evaluate(ctx, kLikValue | kLikGradient); }

Bench& bench(int32_t R) {
  static Bench* b[3] = {};
  const int32_t i = R == 100 ? 0 : R == 500 ? 1 : 2;
  if (!b[i]) b[i] = new Bench(R);
  return *b[i];
}

void BM_MxlCallback(benchmark::State& state) {
  Bench& b = bench(static_cast<int32_t>(state.range(0)));
  if (!b.ok) {
    state.SkipWithError(b.why.c_str());
    return;
  }
  // Agreement first: value and every gradient entry to 1e-10.
  double g[kN];
  const double plain = b.plain(g);
  if (callback(&b.ctx) != 0) {
    state.SkipWithError("the callback failed");
    return;
  }
  const double ll = b.mo.objective;
  bool agree = std::fabs(ll - plain) <= 1e-10 * std::fabs(plain);
  for (int32_t i = 0; i < kN; ++i) agree = agree && std::fabs(b.gradient[i] - g[i]) <= 1e-10 * std::max(1.0, std::fabs(g[i]));
  if (!agree) {
    state.SkipWithError("the callback and the plain reference disagree beyond 1e-10");
    return;
  }
  double t_eval = 0.0, t_plain = 0.0;
  for (auto _ : state) {
    const double t0 = thread_seconds();
    benchmark::DoNotOptimize(callback(&b.ctx));
    const double t1 = thread_seconds();
    benchmark::DoNotOptimize(b.plain(g));
    const double t2 = thread_seconds();
    t_eval += t1 - t0;
    t_plain += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["eval_s"] = t_eval / n;
  state.counters["plain_s"] = t_plain / n;
  state.counters["eval_vs_plain"] = t_eval / t_plain;
  state.counters["draws_s"] = b.draw_seconds;
  state.counters["zero_fill_s"] = b.zero_fill_seconds;
  state.counters["loglik"] = ll;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_MxlCallback)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
