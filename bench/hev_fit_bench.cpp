// A whole heteroscedastic extreme value fit through the procedure, in
// process: the peer's ModeCanada trips (2,769 choice sets of car, train
// and air, ten coefficients and two scales), read from the peer data at run
// time and written once as a numeric member; one step per iteration: the
// data passes, the preliminary conditional-logit fit, the main fit, the
// covariance and the result tables (NOPRINT). The main fit runs with the
// 40-point rule (argument 0) or the adaptive integrator (argument 1). Wall
// time per fit; the goals are under one second for the rule and under ten
// for the adaptive integrator. Skipped without the peer data.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "env/host_system.h"
#include "env/module_registry.h"
#include "host/module_globals.h"
#include "nlo_entry.h"
#include "peer_modecanada.h"
#include "step/script_split.h"
#include "step/step_runner.h"

namespace {

void BM_HevWholeFit(benchmark::State& state) {
  const std::string source = std::string(QRV_PEER_DATA) + "/modecanada_long.csv";
  if (!std::filesystem::exists(source)) {
    state.SkipWithError(("peer data absent: " + source).c_str());
    return;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("qrv-hev-fit-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string error;
  if (!write_modecanada(source, (dir / "modecanada.csv").string(), &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  host_register_module_fn("zyrqrv", &mcn_main);
  host_register_module_fn("zyrnlobr", &nlo_entry, &nlo_step_end_hook);
  const std::string script = "qrv data='" + (dir / "modecanada.csv").string() + "';\n  id case;\n  " +
                             kModeCanadaModel + (state.range(0) == 1 ? " hev=(integrate=hardy)" : "") + " noprint;\n";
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
  std::filesystem::remove_all(dir);
  if (code != 0) state.SkipWithError(("the fit ended with code " + std::to_string(code)).c_str());
}

BENCHMARK(BM_HevWholeFit)->ArgName("hardy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
