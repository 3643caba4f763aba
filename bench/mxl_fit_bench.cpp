// A whole mixed-logit fit through the procedure, in process: Electricity's
// cross-section model with all six coefficients normal, R = 100, 500 and
// 1000 Halton draws held in memory, from the default start, through the
// step runner (NOPRINT). Wall time per fit and the process's peak resident
// memory; then the same fit once more, untimed, with the optimiser's summary
// in the step's document (its listing discarded), for its iterations and
// function calls. Skipped when the peer data are absent. Run one R a process
// for a meaningful peak (--benchmark_filter=.../1000).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "env/host_system.h"
#include "env/module_registry.h"
#include "host/module_globals.h"
#include "nlo_entry.h"
#include "obj/step_output.h"
#include "step/script_split.h"
#include "step/step_runner.h"
#include "peer_data_file.h"

namespace {

std::string data_path() { return peer_data_file("electricity_long.csv"); }

// The value of the fact labelled `label` anywhere in items, or -1.
double fact_value(const std::vector<std::unique_ptr<DocItem>>& items, const std::string& label) {
  for (const auto& item : items) {
    for (const DocFact& f : item->facts) {
      if (f.label != label) continue;
      if (f.value.kind == DocCell::Kind::Int) return static_cast<double>(f.value.i);
      if (f.value.kind == DocCell::Kind::Double) return f.value.d;
      return std::strtod(f.value.text.c_str(), nullptr);
    }
    const double inner = fact_value(item->items, label);
    if (inner >= 0.0) return inner;
  }
  return -1.0;
}

std::string fit_script(const std::string& data, int64_t draws, bool summary) {
  return "qrv data='" + data +
         "';\n  id chid;\n  model choice = pf cl loc wk tod seas / type=mxl choice=(alt) nsimul=" +
         std::to_string(draws) + " mixed=(normalparm=(pf cl loc wk tod seas))" +
         (summary ? ";\n  nloptions psummary;\n" : " noprint;\n");
}

void BM_MxlElectricityFit(benchmark::State& state) {
  const std::string data = data_path();
  if (data.empty()) {
    state.SkipWithError("electricity_long.csv not found (peer data absent)");
    return;
  }
  host_register_module_fn("zyrqrv", &mcn_main);
  host_register_module_fn("zyrnlobr", &nlo_entry, &nlo_step_end_hook);
  const ScriptSplit split = split_script(fit_script(data, state.range(0), false));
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
  // The counting fit.
  const ScriptSplit counted = split_script(fit_script(data, state.range(0), true));
  if (!counted.ok()) return;
  set_listing_sink([](const std::string&) {});
  clear_finished_step_documents();
  run_steps(counted.steps);
  set_listing_sink(nullptr);
  const auto& docs = finished_step_documents();
  if (docs.empty()) return;
  state.counters["iterations"] = fact_value(docs.rbegin()->second.items, "Iterations");
  state.counters["calls"] = fact_value(docs.rbegin()->second.items, "Function Calls");
}

BENCHMARK(BM_MxlElectricityFit)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
