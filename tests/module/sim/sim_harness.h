// Test harness of the probit routines: a probit model's records over one
// small BY group inside a host step, built on the likelihood harness (rows
// in memory or read from a CSV member), with the model set-up's GhkState
// and probit indexes, and the draws in memory, in the draws file or made on
// the fly.
#pragma once
#include <cstdint>
#include <vector>

#include "core/setup_records.h"
#include "lik_harness.h"

enum class Storage { kMemory, kFile, kFly };

struct MnpSpec {
  int32_t k = 1;                       // coefficients
  std::vector<int32_t> codes;          // J ascending alternative codes
  std::vector<int32_t> unit_variance;  // empty: the two largest codes
  std::vector<std::vector<double>> obs;  // {x..., response, ID, code} (no code under NCHOICE=)
  std::vector<double> params;          // k, then the standard deviations, then the correlations
  int32_t draws = 5;                   // R
  int32_t kind = DRAWS_HALTON;
  Storage storage = Storage::kFly;
  int32_t seed = 12345;
  int32_t halton_start = 11;
  double singular = 1e-8;
  bool nchoice = false;
  bool predict = false;
  bool fit_statistics = false;
  bool outer = false;
};

class MnpHarness {
 public:
  MnpHarness(const MnpSpec& spec, bool reader, const std::filesystem::path& lib_dir);
  ProcContext& ctx() { return lik.ctx; }
  GhkState* ghk() { return lik.ms.ghk_state; }
  int32_t n() const { return n_; }
  std::vector<PredictionRecord> records() { return lik.records(); }
  int64_t pool_blocks() const { return lik.pool_blocks(); }

  LikHarness lik;
  ModelSpec spec{};
  ModelChainEntry entry{};
  std::vector<int32_t> codes, unit;
  std::vector<double> params, gradient, outer;
  std::vector<double> memory_rows;  // the rows as memory mode holds them

 private:
  int32_t n_ = 0;
};

// The LikSpec behind an MnpSpec.
LikSpec mnp_lik_spec(const MnpSpec& spec);
