// The conditional-logit road piece by piece, on the benchmark data of
// 20,000 choice sets of 5 alternatives and 10 regressors (cl_bench_data.h):
//   - the CSV text read into a data set (bytes per second);
//   - one evaluation of value and gradient, and one with the Hessian too,
//     over the rows held in memory as the second data pass holds them, at
//     the likelihood benchmark's parameters;
//   - the whole run through the step runner: both data passes, the
//     Newton-Raphson fit, covariance and tables (NOPRINT).
// One thread throughout. bench/cl_road_compare.sh builds it beside a build
// of another revision and runs the two in turn.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_model.h"
#include "cl_bench_data.h"
#include "data/csv.h"
#include "env/host_system.h"
#include "env/module_registry.h"
#include "host/module_globals.h"
// Older trees read the CPU word at each kernel and have no lane table.
#if __has_include("num/num_lanes.h")
#include "num/num_lanes.h"
#define QRV_BENCH_LANE_TABLE 1
#endif
#include "lik/lik_cl.h"
#include "lik/lik_eval.h"
#include "nlo_entry.h"
#include "step/script_split.h"
#include "step/step_runner.h"

namespace {

constexpr int32_t kSets = 20000;
constexpr int32_t kWidth = 1 + kClBenchK + 3;  // slot 0, x, response, ID, alternative
constexpr int32_t kCsvColumns = 3 + kClBenchK;  // id, alt, y, x1..x10

struct Road : BenchModel {
  std::filesystem::path dir, csv;
  std::string text;  // the CSV file's bytes
  std::vector<double> hessian;
  std::string error;

  Road() {
    // The CPU's paths, as the host reports them.
    host_cpu_features = host_cpu_feature_word();
#ifdef QRV_BENCH_LANE_TABLE
    num_lanes_fill(host_cpu_features);
#endif
    dir = std::filesystem::temp_directory_path() / ("qrv-cl-road-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    csv = dir / "cl.csv";
    if (!cl_bench_write_csv(csv.string(), kSets)) {
      error = "the data could not be written";
      return;
    }
    std::ifstream in(csv, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    Table t;
    CsvReadInfo info;
    DataError err;
    if (!parse_csv_member(text, csv.string(), "", "", t, info, err) || t.schema.record_length != 8 * kCsvColumns) {
      error = "the data could not be read back";
      return;
    }
    // The parameters the likelihood benchmark draws from the data's seed.
    std::mt19937_64 gen(kClBenchSeed);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int32_t i = 0; i < kClBenchK; ++i) params.push_back(0.5 * u(gen));
    rows.push_back(0.0);  // the first row starts one double past the block
    for (int64_t r = 0; r < t.count(); ++r) {
      double rec[kCsvColumns];
      std::memcpy(rec, t.row(r), sizeof rec);
      rows.push_back(1.0);
      for (int32_t i = 0; i < kClBenchK; ++i) rows.push_back(rec[3 + i]);
      rows.push_back(rec[2]);
      rows.push_back(rec[0]);
      rows.push_back(rec[1]);
    }
    wire(MODEL_CL, kClBenchK, kWidth, kClBenchAlts, nullptr, t.count(), 0);
    hessian.assign(kClBenchK * (kClBenchK + 1) / 2, 0.0);
    ms.covariance = hessian.data();
  }
  ~Road() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Road& road() {
  static Road r;
  return r;
}

void BM_ClCsvLoad(benchmark::State& state) {
  Road& r = road();
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  for (auto _ : state) {
    Table t;
    CsvReadInfo info;
    DataError err;
    if (!parse_csv_member(r.text, "cl.csv", "", "", t, info, err)) state.SkipWithError(err.text().c_str());
    benchmark::DoNotOptimize(t.bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(r.text.size()));
}

void pass(benchmark::State& state, uint32_t mask) {
  Road& r = road();
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  for (auto _ : state) {
    if (lik_cl_evaluate(&r.ctx, mask) != 0) return state.SkipWithError("the evaluation failed");
    benchmark::DoNotOptimize(r.hessian.data());
    benchmark::ClobberMemory();
  }
}

void BM_ClPass(benchmark::State& state) { pass(state, kLikValue | kLikGradient); }
void BM_ClPassHessian(benchmark::State& state) { pass(state, kLikValue | kLikGradient | kLikHessian); }

void BM_ClWholeRun(benchmark::State& state) {
  Road& r = road();
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  host_register_module_fn("zyrqrv", &mcn_main);
  host_register_module_fn("zyrnlobr", &nlo_entry, &nlo_step_end_hook);
  const std::string script = "qrv data='" + r.csv.string() +
                             "';\n  id id;\n  model y = x1-x10 / choice=(alt 1 2 3 4 5) type=cl noprint;\n";
  const ScriptSplit split = split_script(script);
  if (!split.ok()) return state.SkipWithError("script split failed");
  int32_t code = 0;
  for (auto _ : state) {
    const std::vector<StepResult> results = run_steps(split.steps);
    code = results.empty() ? -1 : results[0].code;
  }
  if (code != 0) state.SkipWithError(("the fit ended with code " + std::to_string(code)).c_str());
}

BENCHMARK(BM_ClCsvLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClPassHessian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClWholeRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
