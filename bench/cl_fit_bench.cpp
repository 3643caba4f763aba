// A whole conditional-logit fit through the procedure, in process: the
// data of the likelihood benchmark (choice sets of 5 alternatives and 10
// regressors from the same seed) written once per size as a CSV member,
// then one step per iteration: both data passes, the Newton-Raphson fit
// through the optimisation module, the covariance and the result tables
// (NOPRINT, so no listing is rendered). Three runs: 20,000 and 100,000 sets
// with the rows held in memory, and 100,000 sets with so little memory
// reported that every evaluation rereads the data set. The counter
// us_per_set is the wall time per fit divided by the sets: the cost grows
// linearly when it stays put from one size to the next.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

#include "cl_bench_data.h"
#include "env/host_system.h"
#include "env/module_registry.h"
#include "host/module_globals.h"
#include "nlo_entry.h"
#include "step/script_split.h"
#include "step/step_runner.h"

namespace {

// Memory the host reports in the reader-mode run: far below the 100,000
// sets' design rows, so the second pass leaves them in the data set.
constexpr int32_t kReaderMemKb = 16384;

std::filesystem::path data_file(int32_t sets) {
  static std::map<int32_t, std::filesystem::path> files;
  auto it = files.find(sets);
  if (it != files.end()) return it->second;
  const auto dir = std::filesystem::temp_directory_path() / ("qrv-cl-fit-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / ("fit" + std::to_string(sets) + ".csv");
  if (!cl_bench_write_csv(path.string(), sets)) return {};
  return files[sets] = path;
}

void BM_ClWholeFit(benchmark::State& state) {
  const auto sets = static_cast<int32_t>(state.range(0));
  const bool reader = state.range(1) != 0;
  const std::filesystem::path csv = data_file(sets);
  if (csv.empty()) {
    state.SkipWithError("the data could not be written");
    return;
  }
  host_register_module_fn("zyrqrv", &mcn_main);
  host_register_module_fn("zyrnlobr", &nlo_entry, &nlo_step_end_hook);
  const std::string script =
      "qrv data='" + csv.string() + "';\n  id id;\n  model y = x1-x10 / choice=(alt 1 2 3 4 5) type=cl noprint;\n";
  const ScriptSplit split = split_script(script);
  if (!split.ok()) {
    state.SkipWithError("script split failed");
    return;
  }
  HostRunSettings& settings = host_system().settings();
  const int32_t mem_kb = settings.mem_kb;
  if (reader) settings.mem_kb = kReaderMemKb;
  int32_t code = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<StepResult> results = run_steps(split.steps);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    code = results.empty() ? -1 : results[0].code;
  }
  settings.mem_kb = mem_kb;
  if (code != 0) state.SkipWithError(("the fit ended with code " + std::to_string(code)).c_str());
  state.counters["sets"] = sets;
  state.counters["us_per_set"] = seconds / static_cast<double>(state.iterations()) / sets * 1e6;
}

BENCHMARK(BM_ClWholeFit)
    ->ArgNames({"sets", "reader"})
    ->Args({20000, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
