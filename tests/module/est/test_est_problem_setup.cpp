// What the set-up hands a recording fake bridge: callbacks, derivative kind,
// bounds, print settings and request flags by model type and fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include "abi/missing.h"
#include "abi/nlo_option_words.h"
#include "abi/nlo_records.h"
#include "core/model_records.h"
#include "core/param_table.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "est/est.h"
#include "est/est_layout.h"
#include "est/est_setup_values.h"
#include "host/host_vectors.h"
#include "host_test_step.h"
#include "model/nest_tree.h"

namespace {

std::vector<std::string> g_calls;
int32_t g_setup_result = 0;

void fake_reset(NloBridge*) { g_calls.push_back("reset"); }
int32_t fake_setup(NloBridge*, NloOutput*) {
  g_calls.push_back("setup");
  return g_setup_result;
}

struct SetupCase {
  const char* name;
  int32_t type;        // evaluated type
  uint8_t fd_hessian;
  int32_t print_fit;   // 0: the preliminary fit
  int32_t n_coef;
  int32_t n;
  int32_t n_std, n_corr;
  int32_t rank;        // of the coefficient columns
  // expected
  bool hessian_slot;
  int32_t derivative_kind;
  bool bounds;
  int32_t request_flags;
  // Expected lower bounds where the generic rule does not say: the
  // positions that get the positive bound, every other one -DBL_MAX.
  std::vector<int32_t> positive = {};
};

// The parameter table the type's layout gives a model of the case's sizes
// (entries estimates in order, their bounds), `entries` long: the HEV
// preliminary fit runs on the first n_coef of the model's table.
std::vector<ParamEntry> table_of(int32_t type, int32_t n_coef, int32_t n_std, const int32_t* coef_kind,
                                 int32_t entries) {
  std::vector<ParamEntry> t(static_cast<size_t>(entries));
  int32_t coefficients = n_coef;
  if (type == MODEL_MXL)
    for (int32_t i = 0; i < n_coef; ++i) coefficients += coef_kind[i] != COEF_FIXED ? 1 : 0;
  for (int32_t i = 0; i < entries; ++i) {
    ParamEntry& e = t[static_cast<size_t>(i)];
    e.estimate = i;
    if (i < coefficients || type == MODEL_CL || type == MODEL_NL) continue;
    e.bound = type == MODEL_MNP && i >= n_coef + n_std ? kParamCorrelation : kParamPositive;
  }
  return t;
}

// Regressors 1 and 2 are x1 and x2.
int32_t name_of(void*, int32_t var, const char** chars) {
  static const char* const kNames[] = {"", "x1", "x2"};
  *chars = kNames[var];
  return 2;
}

class EstProblemSetup : public HostStepTest {
 protected:
  // Nested and mixed logit: the current model's tree, specification and
  // coefficient kinds.
  NestTree* tree = nullptr;
  // The table from the nested logit's own layout over the tree, not made up.
  bool table_from_tree = false;
  ModelChainEntry* entry = nullptr;
  int32_t* coef_kind = nullptr;

  void run(const SetupCase& c, int32_t model_type = 0, int32_t table_entries = 0) {
    SCOPED_TRACE(c.name);
    g_calls.clear();
    g_setup_result = 0;
    step([&] {
      NloBridgeOps ops{};
      ops.bridge_reset = fake_reset;
      ops.bridge_setup = fake_setup;
      NloCallbacks cb{};
      NloOptions o{};
      nlo_fconv(o) = nlo_lcepsilon(o) = nlo_gconv(o) = nlo_absfconv(o) = nlo_absgconv(o) = o.objective_bound =
          o.max_function_calls = missing_value();
      o.max_iterations = 30;
      o.print_option = NLO_NO_VALUE_OPTION;
      NloOutput out{};
      out.quiet = 0;
      out.print_level = 2;
      NloOutputHolder holder{};
      holder.output = &out;
      NloBridge bridge{};
      bridge.ops = &ops;
      bridge.callbacks = &cb;
      bridge.options = &o;
      bridge.output_holder = &holder;
      RunState run{};
      run.bridge = &bridge;
      run.nest_cur = tree;
      run.model_cur = entry;
      ModelOptions mo{};
      mo.converge = 1e-8;
      mo.model_type = model_type != 0 ? model_type : c.type;
      NloConstraintState bound_state{};
      NloResults results{};
      results.bound_state = &bound_state;
      bridge.results = &results;
      ModelFlags mf{};
      mf.noint = 1;
      mf.print = 1;
      mf.fd_hessian = c.fd_hessian;
      std::vector<double> params(3 * static_cast<size_t>(c.n), 0.0), start(static_cast<size_t>(c.n), 0.25);
      ModelState ms{};
      ms.eval_model_type = c.type;
      ms.print_fit = c.print_fit;
      ms.n_coef = c.n_coef;
      ms.problem_n = c.n;
      ms.n_std = c.n_std;
      ms.n_corr = c.n_corr;
      // Coefficients, response, the intercept slot; an HEV model counts one
      // slot per alternative too (J = scales + 1), which no status
      // character of the design stands for.
      ms.design_dim = c.n_coef + 2;
      ms.xpx_dim = c.n_coef + 2 + (c.type == MODEL_HEV ? c.n - c.n_coef + 1 : 0);
      ms.response_count = 1;
      ms.draw_codes = coef_kind;
      std::vector<ParamEntry> table = table_of(model_type != 0 ? model_type : c.type, c.n_coef, c.n_std, coef_kind,
                                               table_entries > 0 ? table_entries : c.n);
      ms.param_table = ParamTable{table.data(), static_cast<int32_t>(table.size()), static_cast<int32_t>(table.size()),
                                  nullptr};
      HostAllocator* layout_pool = host_pool_create(nullptr, 1024, 0);
      if (table_from_tree) {
        const int32_t regressors[] = {1, 2};
        const int32_t alternatives[] = {1, 2, 3};
        ModelSpec spec{};
        const LayoutSource source{&spec, tree, regressors, 2, alternatives, 3, name_of, nullptr};
        param_table_init(&ms.param_table, layout_pool);
        ASSERT_EQ(est_layout_nl(&source, &ms.param_table), 0);
      }
      std::string status = "1101111111";
      ms.xpx_status = status.data();
      FitStats fit{};
      fit.xpx_rank = c.rank;
      ms.params = params.data();
      ms.prelim_solution = start.data();
      ProcContext ctx{};
      ctx.run = &run;
      ctx.mopts = &mo;
      ctx.mflags = &mf;
      ctx.mstate = &ms;
      ctx.fit = &fit;
      ctx.model_pool = host_pool_create(nullptr, 1024, 0);

      EXPECT_EQ(est_problem_setup(&ctx, 0, nullptr), 0);
      EXPECT_EQ(g_calls, (std::vector<std::string>{"reset", "setup"}));
      EXPECT_EQ(params[0], 0.25);  // the start vector copied in
      EXPECT_EQ(o.start, params.data());
      EXPECT_EQ(o.user_data, &ctx);
      EXPECT_EQ(o.n, c.n);
      EXPECT_EQ(cb.objective, est_nlo_objective);
      EXPECT_EQ(cb.gradient, est_nlo_gradient);
      EXPECT_EQ(cb.crossproduct, est_nlo_crossproduct);
      EXPECT_EQ(cb.hessian != nullptr, c.hessian_slot);
      EXPECT_EQ(o.derivative_kind, c.derivative_kind);
      EXPECT_EQ(o.derivative_kind_b, c.derivative_kind);
      EXPECT_EQ(o.max_function_calls, 3000);
      EXPECT_EQ(out.request_flags, c.request_flags);
      EXPECT_EQ(out.quiet, 1);  // no print option given: quiet
      EXPECT_EQ(std::string(out.procedure_name, 3), "qrv");
      EXPECT_EQ(out.procedure_length, 3);
      ASSERT_EQ(o.has_bounds != 0, c.bounds);
      const bool deficient = c.rank < c.n_coef;
      EXPECT_EQ(bound_state.param_status_chars != nullptr, deficient);
      if (deficient) {
        // '0' for the dependent coefficient, '1' for every parameter after them;
        // the coefficients' characters start after the intercept slot.
        EXPECT_EQ(std::string(bound_state.param_status_chars, static_cast<size_t>(c.n)), status.substr(1, static_cast<size_t>(c.n_coef)) + std::string(static_cast<size_t>(c.n - c.n_coef), '1'));
        EXPECT_EQ(o.lower[2], -DBL_MAX);
        EXPECT_EQ(o.upper[2], DBL_MAX);
      } else if (!c.positive.empty()) {
        for (int32_t i = 0; i < c.n; ++i) {
          const bool positive = std::find(c.positive.begin(), c.positive.end(), i) != c.positive.end();
          EXPECT_EQ(o.lower[i], positive ? kEstPositiveBound : -DBL_MAX) << i;
          EXPECT_EQ(o.upper[i], DBL_MAX) << i;
        }
      } else if (c.bounds) {
        for (int32_t i = 0; i < c.n; ++i) {
          EXPECT_EQ(o.upper[i], c.type == 5 && i >= c.n_coef + c.n_std ? kEstCorrelationBound : DBL_MAX) << i;
          const double lo = i < c.n_coef ? -DBL_MAX
                            : c.type == 5 && i >= c.n_coef + c.n_std ? -kEstCorrelationBound
                                                                     : kEstPositiveBound;
          EXPECT_EQ(o.lower[i], lo) << i;
        }
      }
      // A failed bridge set-up gives 112 and frees the bounds.
      g_setup_result = 1;
      EXPECT_EQ(est_problem_setup(&ctx, 0, nullptr), 112);
      EXPECT_EQ(ms.bound_rows, nullptr);
      host_pool_destroy(ctx.model_pool);
      host_pool_destroy(layout_pool);
    });
  }
};

TEST_F(EstProblemSetup, ByTypeAndFit) {
  const SetupCase cases[] = {
      {"CL full rank", 1, 0, 1, 5, 5, 0, 0, 5, true, 0, false, 4, {}},
      {"CL HESSFD", 1, 1, 1, 5, 5, 0, 0, 5, false, 6, false, 4, {}},
      {"CL rank-deficient", 1, 0, 1, 3, 5, 0, 0, 2, true, 0, true, 4, {}},
      {"HEV", 2, 1, 1, 5, 8, 0, 0, 5, false, 5, true, 4, {}},
      {"HEV rank-deficient", 2, 1, 1, 3, 6, 0, 0, 2, false, 5, true, 4, {}},
      {"probit", 5, 1, 1, 3, 7, 2, 2, 3, false, 5, true, 4, {}},
  };
  for (const SetupCase& c : cases) run(c);
}

// The preliminary conditional-logit fit of an HEV model: central
// differences, quiet and request flags 5, and no bound although the
// model's table bounds its scales after the coefficients.
TEST_F(EstProblemSetup, HevPreliminaryFit) {
  const SetupCase c = {"HEV preliminary", 1, 1, 0, 5, 5, 0, 0, 5, false, 6, false, 5, {}};
  run(c, 2, 8);
}

// A two-level nested logit: nests A (alternatives 1, 2) and B (3) with two
// utility coefficients each, the root with one and the inclusive values of
// A and B after it. Only the inclusive values are bounded (positions 5, 6);
// with a single level nothing is.
TEST_F(EstProblemSetup, NestedLogitInclusiveValues) {
  int32_t a_members[] = {1, 2};
  int32_t b_members[] = {3};
  int32_t root_members[] = {0, 1};
  int32_t columns[] = {1, 2};
  NestNode leaves[2] = {};
  leaves[1].id = 1;
  leaves[0].utility_columns = columns;
  leaves[1].utility_columns = columns;
  leaves[0].members = a_members;
  leaves[0].member_count = 2;
  leaves[0].utility_count = 2;
  leaves[1].members = b_members;
  leaves[1].member_count = 1;
  leaves[1].utility_count = 2;
  NestNode root{};
  root.members = root_members;
  root.member_count = 2;
  root.utility_count = 1;
  root.utility_columns = columns;
  NestLevel levels[2] = {};
  levels[0].nodes = leaves;
  levels[0].node_count = 2;
  levels[1].nodes = &root;
  levels[1].node_count = 1;
  int32_t order[] = {0, 1};
  NestTree t{};
  t.levels = levels;
  t.level_order = order;
  t.level_count = 2;
  tree = &t;
  table_from_tree = true;
  run({"NL two levels", 3, 1, 1, 7, 7, 0, 0, 7, false, 6, true, 4, {5, 6}}, 3);
  t.level_count = 1;
  run({"NL one level", 3, 1, 1, 7, 7, 0, 0, 7, false, 6, false, 4, {}}, 3);
}

// A mixed logit with a fixed, a random and a fixed coefficient (four
// parameters) and two error components after them; without error
// components no bound at all.
TEST_F(EstProblemSetup, MixedLogitErrorComponents) {
  int32_t kinds[] = {COEF_FIXED, COEF_NORMAL, COEF_FIXED};
  coef_kind = kinds;
  ModelSpec spec{};
  spec.normal_ec_count = 1;
  spec.uniform_ec_count = 1;
  ModelChainEntry e{};
  e.specs = &spec;
  e.spec_count = 1;
  entry = &e;
  run({"MXL with error components", 4, 1, 1, 3, 6, 0, 0, 3, false, 5, true, 4, {4, 5}}, 4);
  spec.normal_ec_count = spec.uniform_ec_count = 0;
  run({"MXL without", 4, 1, 1, 3, 4, 0, 0, 3, false, 5, false, 4, {}}, 4);
}

}  // namespace
