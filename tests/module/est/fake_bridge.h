// A scripted, recording stand-in for the optimisation bridge: each run
// takes the next scripted status, iteration count and point (the point is
// written into the current point, where the bridge iterates), evaluates the
// gradient there through the registered callback as the real bridge does
// at its solution, and every operation is recorded with what the set-up
// handed over.
#pragma once
#include <cfloat>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "abi/nlo_records.h"

struct FakeRun {
  FakeRun() = default;
  FakeRun(int32_t s, double i, std::vector<double> p = {}, bool e = true)
      : status(s), iterations(i), point(std::move(p)), evaluate(e) {}
  int32_t status = 0;
  double iterations = 1;
  std::vector<double> point;  // empty: the point stays
  bool evaluate = true;       // the gradient callback at the final point
};

// What one bridge_setup found in the option block and output settings.
struct FakeSetup {
  int32_t n = 0;
  int32_t technique = 0;
  double max_iterations = 0;
  int32_t derivative_kind = 0;
  int32_t request_flags = 0;
  int32_t quiet = 0;
  int32_t eval_type = 0;
  bool hessian_slot = false;
  bool constraints_slot = false;
  std::vector<double> start;
};

struct FakeBridge {
  NloBridgeOps ops{};
  NloCallbacks callbacks{};
  NloOptions options{};
  NloOutput output{};
  NloOutputHolder holder{};
  NloResults results{};
  NloPoint point{};
  NloIterationState iteration{};
  NloLimits limits{};
  NloConstraintState constraints{};
  NloCovarianceSettings covariance{};
  NloMatrix matrix{};
  NloBridge bridge{};
  std::vector<double> gradient, best, packed;

  std::vector<FakeRun> script;
  size_t next_run = 0;
  int32_t setup_result = 0;
  // Bounds the set-up of every problem gets, when not empty.
  std::vector<double> lower, upper;
  std::vector<std::string> calls;
  std::vector<FakeSetup> setups;
  std::vector<int32_t> run_results;

  FakeBridge();
  FakeBridge(const FakeBridge&) = delete;
  FakeBridge& operator=(const FakeBridge&) = delete;
  ~FakeBridge();
  // The problem's size when no set-up made one (the callback tests).
  void prepare(int32_t n, void* context);
};
