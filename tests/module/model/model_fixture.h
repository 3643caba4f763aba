// Fixture of the model set-up tests: a data set with a response y, an
// alternative variable alt, an ID variable id, error-component variables
// e1 and e2, optional extra variables and the regressors x1 ... xN; a MODEL
// statement described by a ModelCase is turned into the set-up records by
// hand and run through mdl_model_statement or mdl_run_model inside a host
// step. What the tests check is copied out before the step ends.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host_test_step.h"

struct ProcContext;

struct ModelCase {
  int32_t type = 1;
  std::vector<std::string> effects = {"x1", "x2"};
  bool id = true;
  std::vector<int32_t> alts = {1, 2, 3};    // CHOICE=(alt ...) values
  bool choice = true;                       // false: no CHOICE= variables
  int32_t nchoice = 0;                      // NCHOICE=n instead of CHOICE=
  std::vector<int32_t> unit_scale;
  std::vector<int32_t> unit_variance;       // empty: not given
  std::vector<std::string> normal, uniform, lognormal, normal_ec, uniform_ec;
  std::map<int32_t, double> slots;          // option slots over the set-up defaults
  std::vector<int32_t> bits;
  bool utility = false;                     // a UTILITY statement follows
  bool from_nest = false;                   // nested logit: NEST statement given
  int32_t choice_vars = 1;                  // CHOICE= variables (alt, then id)
  int32_t by_group = 1;
  int32_t by_var_count = 0;
  int32_t carried_seed = 0;
  int32_t block_technique = 0;              // the model's option block
  double block_max_iter = -1;               // negative: a missing value
  bool had_nloptions = false;
  bool output_follows = false;
  bool outest = false;
};

class ModelTest : public HostStepTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The data set: y alt id e1 e2, the extra names, then x1 ... x<regressors>.
  void make_data(int32_t regressors, const std::vector<std::string>& extra = {});
  // Rewrites the data file with a row per alternative of the case.
  void write_rows(const ModelCase& c);
  std::vector<std::string> xs(int32_t from, int32_t to) const;

  // Builds the records of c and calls body(ctx, model record) inside a step;
  // the step's code comes back.
  int32_t run_case(const ModelCase& c, const std::function<void(ProcContext*, const struct StmtRecord*)>& body);
  // The models in statement order, in each of GROUPS BY groups, sharing
  // the bridge's blocks, with the generator state carried from statement to
  // statement and the per-model pool gone at the end of each group. The
  // BY variable count, carried seed and OUTEST= come from the first case.
  int32_t run_walk(const std::vector<ModelCase>& cases, int32_t groups,
                   const std::function<void(ProcContext*, const struct StmtRecord*, int32_t group, int32_t model)>& body);

  std::filesystem::path dir_;
  std::vector<std::string> columns_;
};

// A copy of what a model run left in its records.
struct ModelSnapshot {
  int32_t status = -1;
  int32_t technique = 0, covest = 0, cov_kind = 0, max_iter = 0, block_max_iter = 0, est_method = 0;
  int32_t design_dim = 0, param_count = 0, ext_dim = 0, row_width = 0, scale_count = 0, linear_ec_count = 0;
  int32_t halton_start = 0, seed = 0, rand_state = 0, same_scale = 0, itprint = 0, nchoice_layout = 0;
  int32_t check_variables = 0, laguerre_order = 0, name_width = 0, param_name_width = 0, datascale = 0;
  std::string method;
  std::vector<std::string> names, labels, responses, choices;
  std::vector<int32_t> free_alts, pair_u, pair_v, coef_kind, kind_sizes;
  std::vector<double> nodes, weights;
  bool nodes_null = true;
};

ModelSnapshot snapshot(const ProcContext* ctx);
