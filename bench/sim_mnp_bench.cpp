// The probit on the commuting-mode data (453 choice sets of 4 modes, read
// from the peer-data folder; skipped without it), draws in memory, at the
// peer's optimum mapped into our parameters:
// - one log-likelihood pass and one gradient callback's pass (value and
//   gradient) for R = 100 and 1000, beside a plain loop (one factor per
//   chosen alternative, the GHK product over the stored uniforms with
//   num_normal_cdf and num_normal_quantile, no frame) that must agree to
//   1e-12 first; thread CPU time, the ratios LL / plain loop and
//   gradient / LL;
// - the whole fit at R = 100 and 1000 from the default start through the
//   step runner (NOPRINT): wall time, peak resident memory and, from its
//   OUTEST= row, the log-likelihood reached and the largest distance of the
//   estimates, mapped into the peer's terms, from the peer's in its
//   standard errors (run one R a process for a meaningful peak:
//   --benchmark_filter=BM_MnpWholeFit/1000).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "abi/host_types.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "env/host_system.h"
#include "env/module_registry.h"
#include "host/module_globals.h"
#include "num/num_lanes.h"
#include "lik/lik_eval.h"
#include "bench_model.h"
#include "mnp_peer.h"
#include "model/mdl_draws.h"
#include "model/mdl_setup.h"
#include "nlo_entry.h"
#include "num/num_normal.h"
#include "sim/sim_mnp.h"
#include "step/script_split.h"
#include "step/step_runner.h"

namespace {

constexpr int32_t kAlts = 4;
constexpr int32_t kK = 5;
constexpr int32_t kWidth = 1 + kK + 3;  // slot 0, x, response, ID, code

std::string scratch_dir() {
  static const std::string dir = [] {
    const auto d = std::filesystem::temp_directory_path() / ("qrv-mnp-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d.string();
  }();
  return dir;
}

// The model records over the data in memory for R draws.
struct Bench : BenchModel {
  bool ok = false;
  int32_t R;
  std::vector<int32_t> codes = {1, 2, 3, 4}, unit = {1, 4};

  explicit Bench(int32_t draws) : R(draws) {
    // The CPU's features as the host reports them to the module (the step
    // runner sets them too): the simulator's lanes take AVX where it is.
    host_cpu_features = host_cpu_feature_word();
    num_lanes_fill(host_cpu_features);
    const mnp_peer::Peer peer = mnp_peer::read_peer();
    if (peer.estimate.size() != 10 || !mnp_peer::write_mode_csv(scratch_dir())) return;
    params = mnp_peer::to_ours(peer.estimate);
    std::ifstream in(scratch_dir() + "/mode.csv");
    std::string line;
    std::getline(in, line);
    rows.push_back(0.0);  // the first row starts one double past the block
    int64_t n = 0;
    while (std::getline(in, line)) {
      const std::vector<std::string> c = mnp_peer::csv_cells(line);
      // id, mode, choice, asc_car, asc_carpool, asc_rail, cost, time
      rows.push_back(1.0);
      for (int32_t i = 3; i < 8; ++i) rows.push_back(std::stod(c[i]));
      rows.push_back(std::stod(c[2]));
      rows.push_back(std::stod(c[0]));
      rows.push_back(std::stod(c[1]));
      ++n;
    }
    wire(MODEL_MNP, kK, kWidth, kAlts, codes.data(), n, R);
    spec.unit_variance_alts = unit.data();
    spec.unit_variance_count = 2;
    spec.unit_variance_given = 1;
    spec.alt_count = kAlts;
    spec.alt_values = codes.data();
    ms.n_std = 2;
    ms.n_corr = 3;
    mf.probit = 1;
    mo.singular = 1e-8;
    if (mdl_probit_setup(&ctx) != 0) return;
    // The first two primes, as the model set-up makes them.
    ms.ghk_state->halton_bases[0] = 2;
    ms.ghk_state->halton_bases[1] = 3;
    ms.stored_draws = std::calloc(static_cast<size_t>(n) * R * (kAlts - 2), sizeof(double));
    if (mdl_draws_probit(&ctx) != 0) return;
    ms.ghk_state->draw_kind = 0;
    ms.ghk_state->use_stored_uniforms = 1;
    ok = true;
  }

  // The plain loop: every set is four rows, all with a response.
  double plain_loglik() const {
    const int32_t d = kAlts - 1;
    // sigma and rho as the layout puts them (car 0, carpool 1, bus 2, rail 3).
    const double* p = params.data() + kK;
    const double sd[kAlts] = {1.0, p[0], p[1], 1.0};
    const double rho[kAlts][kAlts] = {{1, p[2], p[3], 0}, {p[2], 1, p[4], 0}, {p[3], p[4], 1, 0}, {0, 0, 0, 1}};
    double L[kAlts][3][3] = {};
    for (int32_t c = 0; c < kAlts; ++c) {
      int32_t idx[3], m = 0;
      for (int32_t i = 0; i < kAlts; ++i)
        if (i != c) idx[m++] = i;
      auto S = [&](int32_t a, int32_t b) { return rho[a][b] * sd[a] * sd[b]; };
      double om[3][3];
      for (int32_t i = 0; i < d; ++i)
        for (int32_t j = 0; j < d; ++j) om[i][j] = S(idx[i], idx[j]) - S(idx[i], c) - S(idx[j], c) + S(c, c);
      for (int32_t k = 0; k < d; ++k) {
        for (int32_t i = 0; i <= k; ++i) {
          double r = om[k][i];
          for (int32_t l = 0; l < i; ++l) r -= L[c][k][l] * L[c][i][l];
          L[c][k][i] = i < k ? r / L[c][i][i] : std::sqrt(r);
        }
      }
    }
    const auto* u = static_cast<const double*>(ms.stored_draws);
    double ll = 0.0;
    const int64_t sets = static_cast<int64_t>(ms.group_obs) / kAlts;
    for (int64_t s = 0; s < sets; ++s) {
      const double* set = rows.data() + 1 + s * kAlts * kWidth;
      int32_t c = 0;
      for (int32_t j = 0; j < kAlts; ++j)
        if (set[j * kWidth + 1 + kK] != 0) c = j;
      double upper[3];
      for (int32_t j = 0, m = 0; j < kAlts; ++j) {
        if (j == c) continue;
        double v = 0.0;
        for (int32_t i = 0; i < kK; ++i) v += (set[c * kWidth + 1 + i] - set[j * kWidth + 1 + i]) * params[i];
        upper[m++] = v;
      }
      const double* block = u + s * R * (d - 1);
      double sum = 0.0;
      for (int32_t r = 0; r < R; ++r) {
        double w = 1.0, z[2];
        for (int32_t k = 0; k < d; ++k) {
          double mk = 0.0;
          for (int32_t j = 0; j < k; ++j) mk += L[c][k][j] * z[j];
          const double pk = num_normal_cdf((upper[k] - mk) / L[c][k][k]);
          if (k < d - 1) z[k] = num_normal_quantile(block[r * (d - 1) + k] * pk);
          w *= pk;
        }
        sum += w;
      }
      ll += std::log(sum / R);
    }
    return ll;
  }
};

Bench& bench(int32_t R) {
  static Bench b100(100), b1000(1000);
  return R == 100 ? b100 : b1000;
}

double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_MnpPasses(benchmark::State& state) {
  Bench& b = bench(static_cast<int32_t>(state.range(0)));
  if (!b.ok) {
    state.SkipWithError(("no peer data in " + mnp_peer::data_dir()).c_str());
    return;
  }
  const double ll = sim_mnp_loglik(&b.ctx);
  const double plain = b.plain_loglik();
  if (!(std::fabs(ll - plain) <= 1e-12 * std::fabs(plain))) {
    state.SkipWithError("the log-likelihood and the plain loop disagree beyond 1e-12");
    return;
  }
  double t_ll = 0, t_grad = 0, t_plain = 0;
  for (auto _ : state) {
    const double t0 = thread_seconds();
    benchmark::DoNotOptimize(sim_mnp_loglik(&b.ctx));
    const double t1 = thread_seconds();
    benchmark::DoNotOptimize(sim_mnp_evaluate(&b.ctx, kLikValue | kLikGradient));
    const double t2 = thread_seconds();
    benchmark::DoNotOptimize(b.plain_loglik());
    const double t3 = thread_seconds();
    t_ll += t1 - t0;
    t_grad += t2 - t1;
    t_plain += t3 - t2;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["loglik_ms"] = 1e3 * t_ll / n;
  state.counters["gradient_ms"] = 1e3 * t_grad / n;
  state.counters["plain_ms"] = 1e3 * t_plain / n;
  state.counters["loglik_vs_plain"] = t_ll / t_plain;
  state.counters["gradient_vs_loglik"] = t_grad / t_ll;
  state.counters["loglik"] = ll;
  state.counters["avx"] = num_lanes.ghk == kLanesAvx ? 1 : 0;
}
BENCHMARK(BM_MnpPasses)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// The OUTEST= member's first row, by column name; empty when unreadable.
std::map<std::string, double> outest_row(const std::string& path) {
  std::map<std::string, double> out;
  std::ifstream in(path);
  std::string header, row;
  if (!std::getline(in, header) || !std::getline(in, row)) return out;
  const std::vector<std::string> names = mnp_peer::csv_cells(header), cells = mnp_peer::csv_cells(row);
  for (size_t i = 0; i < names.size() && i < cells.size(); ++i) {
    char* end = nullptr;
    const double v = std::strtod(cells[i].c_str(), &end);
    if (end != cells[i].c_str()) out[names[i]] = v;
  }
  return out;
}

void BM_MnpWholeFit(benchmark::State& state) {
  if (!bench(100).ok) {
    state.SkipWithError(("no peer data in " + mnp_peer::data_dir()).c_str());
    return;
  }
  host_register_module_fn("zyrqrv", &mcn_main);
  host_register_module_fn("zyrnlobr", &nlo_entry, &nlo_step_end_hook);
  const std::string outest = scratch_dir() + "/est" + std::to_string(state.range(0)) + ".csv";
  const std::string script = "qrv data='" + scratch_dir() + "/mode.csv' outest='" + outest +
                             "';\n  id id;\n  model choice = asc_car asc_carpool asc_rail cost time / "
                             "type=mnp choice=(mode 1 2 3 4) unitvariance=(1 4) nsimul=" +
                             std::to_string(state.range(0)) + " noprint;\n";
  const ScriptSplit split = split_script(script);
  if (!split.ok()) {
    state.SkipWithError("script split failed");
    return;
  }
  int32_t code = 0;
  for (auto _ : state) {
    const std::vector<StepResult> results = run_steps(split.steps);
    code = results.empty() ? -1 : results[0].code;
  }
  if (code != 0) state.SkipWithError(("the fit ended with code " + std::to_string(code)).c_str());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  const std::map<std::string, double> row = outest_row(outest);
  std::vector<double> b;
  for (const std::string& name : mnp_peer::names())
    if (row.count(name)) b.push_back(row.at(name));
  if (row.count("_LIKLHD_")) state.counters["loglik"] = row.at("_LIKLHD_");
  const mnp_peer::Peer peer = mnp_peer::read_peer();
  if (b.size() == mnp_peer::names().size() && peer.stderr_.size() == b.size()) {
    double worst = 0.0;
    for (const auto& [name, value] : mnp_peer::to_peer(b))
      worst = std::max(worst, std::fabs(value - peer.estimate.at(name)) / peer.stderr_.at(name));
    state.counters["max_peer_se"] = worst;
  }
}
BENCHMARK(BM_MnpWholeFit)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
// One fit: it takes about ten times as long.
BENCHMARK(BM_MnpWholeFit)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
