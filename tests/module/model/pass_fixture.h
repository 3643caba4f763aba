// Fixture of the data-pass tests: a CSV member in a test library read by a
// hand-made model (records filled directly, the way the MODEL statement's
// interpretation leaves them), run through the first and the second pass
// inside one host step. Columns of the CSV are in row order: x1..xp, y,
// id, the CHOICE= variables, then the error components, so that column i
// lands at row position i.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "host_test_step.h"

struct PassModel {
  int32_t type = MODEL_CL;
  int32_t p = 1;
  int32_t k = 1;          // CHOICE= variables, 0 with NCHOICE=
  int32_t ec = 0;         // error-component columns
  int32_t nchoice = 0;    // NCHOICE=n
  std::vector<int32_t> declared;
  std::vector<int32_t> unit_scales;
  std::vector<int32_t> unit_variances;  // empty: not given
  bool check_variables = true;
  bool nomiss = false;
  bool rank = false;
  bool infnorm = false;
  double singular = 1e-8;
  // Hooks around the second pass, inside the step: the draws' tests set
  // their fields before it and read what was drawn after it.
  std::function<void(ProcContext&)> before_second, after_second;
};

// What one run left, copied out before the step ended.
struct PassResult {
  int32_t code = 0;           // step code
  int32_t first = -1;         // mdl_first_pass result, -1 when not run
  int32_t second = -1;        // ctx.status after mdl_second_pass, -1 when not run
  double rows_read = 0, rows_used = 0;
  int32_t rows_read_int = 0, rows_used_int = 0;
  std::vector<double> pass_cp;
  std::vector<int32_t> alternatives;
  std::vector<int32_t> unit_list;  // the HEV or probit list after the pass
  bool rows_in_memory = false;
  bool row_buffer_null = false, design_rows_null = false;
  std::vector<double> row_block;   // the rows held in memory, without element 0
  double choice_sets = 0;
  std::vector<double> chosen_freq;
  std::vector<double> scale_factors;
  std::vector<int32_t> scale_flags;
  int32_t rank = 0, free_params = 0;
  std::vector<double> B, E;
  FitStats fit{};
  double loglik = 0;
  int64_t max_open_files = 0;
};

class PassTest : public HostStepTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  void write_csv(const std::string& text);
  // Runs the first pass, then (when it succeeded and `second` is set) the
  // second pass, `repeat` times over the same group.
  PassResult run(const PassModel& m, bool second = true, int32_t repeat = 1);
  std::filesystem::path dir_;
};
