// Every technique of the optimisation module on the harness fixtures: one
// row per technique, update and fixture with its status, iterations,
// function calls, final largest gradient entry and wall time. A plain
// timing program; the iteration budgets are guarded by a test, not here.
#include <chrono>
#include <cstdio>
#include <vector>

#include "nlo_harness.h"

namespace {

struct Row {
  const char* name;
  int32_t technique;
  int32_t update;
};

constexpr int32_t kDefault = NLO_NO_VALUE_OPTION;

constexpr Row kRows[] = {
    {"TRUREG", 2, kDefault},      {"NEWRAP", 3, kDefault},       {"NRRIDG", 4, kDefault},
    {"OLDRAP", 6, kDefault},      {"DBLDOG DBFGS", 9, 1},        {"DBLDOG DDFP", 9, 2},
    {"QUANEW DBFGS", 11, 1},      {"QUANEW DDFP", 11, 2},        {"QUANEW BFGS", 11, 6},
    {"QUANEW DFP", 11, 7},        {"HYQUAN", 12, kDefault},      {"CONGRA PB", 13, 11},
    {"CONGRA FR", 13, 12},        {"CONGRA PR", 13, 13},         {"CONGRA CD", 13, 14},
    {"NMSIMP", 14, kDefault},     {"NMSIM2", 15, kDefault},
};

}  // namespace

int main() {
  const std::vector<NloFixture> fixtures = {nlo_rosenbrock(), nlo_logistic(), nlo_quadratic()};
  std::printf("%-13s %-10s %6s %6s %6s %12s %10s\n", "technique", "fixture", "status", "iter", "calls", "max|g|",
              "time (ms)");
  for (const NloFixture& fx : fixtures) {
    for (const Row& r : kRows) {
      const int repeats = 20;
      double ms = 0;
      NloHarness h;
      int32_t status = 0;
      for (int k = 0; k < repeats; ++k) {
        h.options().technique = r.technique;
        h.options().update = r.update;
        h.setup(fx, true);
        auto t0 = std::chrono::steady_clock::now();
        status = h.run();
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      }
      const NloIterationState& it = h.iteration();
      std::printf("%-13s %-10s %6d %6.0f %6d %12.3g %10.4f\n", r.name, fx.name.c_str(), status, it.iterations_done,
                  it.objective_calls + it.gradient_calls, it.final_value, ms / repeats);
    }
  }
  return 0;
}
