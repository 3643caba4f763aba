// A whole conditional-logit fit through the procedure, in process: the
// data of the likelihood benchmark (100,000 choice sets of 5 alternatives
// and 10 regressors from the same seed) written once as a CSV member, then
// one step per iteration: both data passes, the Newton-Raphson fit through
// the optimisation module, the covariance and the result tables (NOPRINT,
// so no listing is rendered). Wall time per fit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

#include "env/host_system.h"
#include "env/module_registry.h"
#include "host/module_globals.h"
#include "nlo_entry.h"
#include "step/script_split.h"
#include "step/step_runner.h"

namespace {

constexpr int32_t kSets = 100000;
constexpr int32_t kAlts = 5;
constexpr int32_t kK = 10;

std::filesystem::path write_data() {
  const auto dir = std::filesystem::temp_directory_path() / ("qrv-cl-fit-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream csv(dir / "fit.csv");
  std::mt19937_64 gen(20261215);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int32_t i = 0; i < kK; ++i) (void)u(gen);  // the parameter draws of the likelihood benchmark
  csv << "id,alt,y";
  for (int32_t i = 1; i <= kK; ++i) csv << ",x" << i;
  csv << "\n";
  char cell[32];
  for (int32_t s = 0; s < kSets; ++s) {
    const int32_t chosen = static_cast<int32_t>(gen() % kAlts);
    for (int32_t j = 0; j < kAlts; ++j) {
      std::string line = std::to_string(s + 1) + "," + std::to_string(j + 1) + "," + (j == chosen ? "1" : "0");
      for (int32_t i = 0; i < kK; ++i) {
        std::snprintf(cell, sizeof cell, ",%.17g", u(gen));
        line += cell;
      }
      csv << line << "\n";
    }
  }
  return dir;
}

void BM_ClWholeFit(benchmark::State& state) {
  static const std::filesystem::path dir = write_data();
  host_register_module_fn("zyrqrv", &mcn_main);
  host_register_module_fn("zyrnlobr", &nlo_entry, &nlo_step_end_hook);
  const std::string script = "qrv data='" + (dir / "fit.csv").string() +
                             "';\n  id id;\n  model y = x1-x10 / choice=(alt 1 2 3 4 5) type=cl noprint;\n";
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
  state.counters["sets"] = kSets;
}

BENCHMARK(BM_ClWholeFit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
