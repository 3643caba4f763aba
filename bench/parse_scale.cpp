// Parsing at scale: whole steps through the procedure, in process, on
// scripts that grow by ten: ID statements, one long MODEL statement, an
// INITIAL= list, and many steps. Each is timed at a base size and at ten
// times it; the counter per_unit_us is the time per statement (or name,
// number or step) and ratio_10x is the 10x time over the base time, 10
// when the cost grows linearly. The steps stop after their parse or soon
// after it (no MODEL, or names the fit does not reach), so the parse is
// what is timed. The log goes to /dev/null meanwhile.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "env/host_system.h"
#include "env/module_registry.h"
#include "host/module_globals.h"
#include "nlo_entry.h"
#include "step/script_split.h"
#include "step/step_runner.h"

namespace {

const std::string& data_path() {
  static const std::string path = [] {
    auto dir = std::filesystem::temp_directory_path() / ("qrv-parse-scale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "t.csv") << "id,alt,y,x\n1,1,1,2\n1,2,0,3\n2,1,0,1\n2,2,1,5\n";
    return (dir / "t.csv").string();
  }();
  return path;
}

std::string head() { return "qrv data='" + data_path() + "';\n"; }

// The script of KIND with N units.
std::string script(int kind, int n) {
  std::string s;
  switch (kind) {
    case 0:  // N ID statements, no MODEL
      s = head();
      for (int i = 0; i < n; ++i) s += "  id id;\n";
      break;
    case 1:  // one MODEL statement of N names
      s = head() + "  id id;\n  model y =";
      for (int i = 0; i < n; ++i) s += (i % 16 ? " x" : "\n    x");
      s += " / choice=(alt) type=cl noprint maxiter=0;\n";
      break;
    case 2:  // an INITIAL= list of N numbers
      s = head() + "  id id;\n  model y = x / choice=(alt) type=cl noprint maxiter=0 initial=(";
      for (int i = 0; i < n; ++i) s += (i % 16 ? " 0.5" : "\n    0.5");
      s += ");\n";
      break;
    default:  // N steps
      for (int i = 0; i < n; ++i) s += head() + "  id id;\n";
      break;
  }
  return s;
}

constexpr int kRuns = 3;

const char* const kKinds[] = {"id_statements", "model_names", "initial_numbers", "steps"};

double run_script(const std::string& text) {
  host_register_module_fn("zyrqrv", &mcn_main);
  host_register_module_fn("zyrnlobr", &nlo_entry, &nlo_step_end_hook);
  int saved = ::dup(2);
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 2);
  auto t0 = std::chrono::steady_clock::now();
  ScriptSplit split = split_script(text);
  if (split.ok()) run_steps(split.steps);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ::dup2(saved, 2);
  ::close(null);
  ::close(saved);
  host_system().log().clear();
  return s;
}

std::map<int, double>& base_seconds() {
  static std::map<int, double> m;
  return m;
}

void BM_ParseScale(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const bool tenfold = state.range(2) != 0;
  const std::string text = script(kind, tenfold ? 10 * n : n);
  // The fastest of a few runs: one run on a shared machine is as much the
  // machine's load as the parse, and the ratio of two such runs more so.
  double seconds = 0;
  for (auto _ : state) {
    seconds = run_script(text);
    for (int r = 1; r < kRuns; ++r) seconds = std::min(seconds, run_script(text));
  }
  state.SetLabel(kKinds[kind]);
  state.counters["units"] = tenfold ? 10 * n : n;
  state.counters["per_unit_us"] = 1e6 * seconds / (tenfold ? 10.0 * n : n);
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  if (!tenfold) base_seconds()[kind] = seconds;
  else if (base_seconds().count(kind)) state.counters["ratio_10x"] = seconds / base_seconds()[kind];
}

// Base sizes; each runs at the base and at ten times it, in that order.
void Sizes(benchmark::internal::Benchmark* b) {
  const int base[] = {10000, 50000, 10000, 1000};
  for (int kind = 0; kind < 4; ++kind) {
    b->Args({kind, base[kind], 0});
    b->Args({kind, base[kind], 1});
  }
}

BENCHMARK(BM_ParseScale)->Apply(Sizes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
