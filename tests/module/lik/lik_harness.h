// Test harness of the likelihood routines: the records of one conditional
// logit model run over a small BY group, built inside a host step, with the
// rows held in memory or read from a CSV member through a read list, a
// prediction file, and the routines' result arrays.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "est/est.h"
#include "host_test_step.h"

// One BY group and the model's settings. An observation is k regressors,
// the response, the ID, (unless nchoice) the alternative value and `extra`
// further columns; NaN is the missing value.
struct LikSpec {
  int32_t k = 1;
  int32_t extra = 0;
  std::vector<std::vector<double>> obs;
  std::vector<double> b;
  int32_t alt_count = 4;
  bool nchoice = false;
  bool rank = false;
  bool predict = false;
  bool fit_statistics = false;
  bool outer = false;
  std::vector<double> scales;  // non-empty: the data are scaled
  // Heteroscedastic extreme value: the model's sorted alternatives (non-
  // empty makes the model one, with J = their count), its UNITSCALE= list,
  // the integration method and the Gauss–Laguerre order. The parameters are
  // the k coefficients, then one per free scale.
  std::vector<int32_t> alternatives;
  std::vector<int32_t> unit_scales;
  int32_t integrate = INTEGRATE_LAGUERRE;
  int32_t nodes = 40;
  int32_t choice_vars = 1;     // CHOICE= values after the ID (level codes, then the alternative)
  int32_t n_params = 0;        // parameters of the problem; 0 for k
};

// The model run of one LikSpec inside the current step.
class LikHarness {
 public:
  LikHarness(const LikSpec& spec, bool reader, const std::filesystem::path& lib_dir);
  // The records of the prediction file, read back from its start.
  std::vector<PredictionRecord> records();
  // Blocks held by the per-model pool.
  int64_t pool_blocks() const;

  ProcContext ctx{};
  ModelState ms{};
  ModelFlags mf{};
  ModelOptions mo{};
  RunState run{};
  FitStats fit{};
  int32_t n = 0;               // parameters: k unless LikSpec::n_params says, plus the free scales of an HEV model
  std::vector<double> rows;    // memory mode: all rows
  std::vector<double> buffer;  // reader mode: the one-row buffer
  std::vector<double> set_rows;
  std::vector<double> params, gradient, hessian, outer, set_gradient;
  std::vector<int32_t> alternatives, unit_scales;
  std::vector<double> nodes, weights;
  ModelSpec spec_record{};
  ModelChainEntry entry{};
};

// Host step fixture with a library LIB in a fresh directory for the CSV
// members of reader mode.
class LikTest : public HostStepTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path dir_;
};

// Packed index of (i, j).
inline int64_t packed_at(int64_t i, int64_t j) { return i < j ? i + j * (j + 1) / 2 : j + i * (i + 1) / 2; }
