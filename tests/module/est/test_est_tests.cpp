// The restricted fits of the TEST statements and the Wald, LR and LM
// statistics after the main fit, against a scripted fake bridge: what each
// BY group's fits leave in the TEST records, the messages of failed fits,
// and the TestResults table.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "abi/missing.h"
#include "abi/nlo_records.h"
#include "core/model_records.h"
#include "core/param_table.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "host/host_messages.h"
#include "host/host_vectors.h"
#include "host_test_step.h"
#include "obj/step_output.h"
#include "proc/restrict/restrict_state.h"
#include "render/document.h"
#include "test_manager.h"

namespace {

// What the fake bridge does on each call, in call order.
struct Script {
  std::vector<int32_t> setup_results;           // per set-up; 0 past the end
  std::vector<int32_t> run_statuses;            // per run; 0 past the end
  std::vector<double> objectives;               // per run: -logL at the solution
  std::vector<std::vector<int32_t>> active;     // per request 8; empty: the request fails
  std::vector<double> multipliers;              // the list every run leaves
  std::vector<double> hessian;                  // request 1
  int32_t setups = 0, runs = 0, active_requests = 0;
};

Script* g_script = nullptr;

template <class T>
T nth(const std::vector<T>& v, int32_t i, T fallback) {
  return i < static_cast<int32_t>(v.size()) ? v[static_cast<size_t>(i)] : fallback;
}

void fake_reset(NloBridge*) {}
int32_t fake_setup(NloBridge*, NloOutput*) { return nth(g_script->setup_results, g_script->setups++, 0); }

std::vector<double> g_multipliers;
std::vector<int32_t> g_active;
std::vector<double> g_matrix;

int32_t fake_run(NloBridge* bridge) {
  const int32_t i = g_script->runs++;
  bridge->results->point->objective = nth(g_script->objectives, i, 100.0);
  g_multipliers = g_script->multipliers;
  bridge->results->bound_state->multipliers = g_multipliers.data();
  return nth(g_script->run_statuses, i, 0);
}

void set_matrix(NloBridge* bridge, const std::vector<double>& m) {
  g_matrix = m;
  bridge->results->matrix->packed = g_matrix.data();
  bridge->results->matrix->count = static_cast<int32_t>(g_matrix.size());
}

int32_t fake_request(NloBridge* bridge) {
  switch (bridge->results->request) {
    case NLO_REQ_HESSIAN:
      set_matrix(bridge, g_script->hessian);
      return 0;
    case NLO_REQ_ACTIVE_CONSTRAINTS: {
      const std::vector<int32_t> a = nth(g_script->active, g_script->active_requests++, std::vector<int32_t>{});
      if (a.empty()) return 1;
      g_active = a;
      g_active.resize(16, -1);
      bridge->results->eval_state->active_index = g_active.data();
      return 0;
    }
    default:
      return 1;
  }
}

constexpr int32_t kN = 2;

// One TEST statement: its equations "b<param> = value" chained, its kinds.
struct TestSpec {
  std::vector<int32_t> params;
  uint8_t kinds;
  const char* label = "";
};

// The procedure records of a two-parameter conditional logit between its
// restricted fits and its results, wired to the fake bridge.
class EstTests : public HostStepTest {
 protected:
  void build(const std::vector<TestSpec>& specs) {
    rs = RestrictState{};
    bound_state = NloConstraintState{};
    o = NloOptions{};
    ctx = ProcContext{};
    ms = ModelState{};
    label_chars.clear();
    ops.bridge_reset = fake_reset;
    ops.bridge_setup = fake_setup;
    ops.bridge_run = fake_run;
    ops.bridge_request = fake_request;
    o.max_iterations = 30;
    o.print_option = NLO_NO_VALUE_OPTION;
    holder.output = &out;
    bridge.ops = &ops;
    bridge.callbacks = &cb;
    bridge.options = &o;
    bridge.output_holder = &holder;
    results.point = &point;
    results.bound_state = &bound_state;
    results.eval_state = &eval_state;
    results.matrix = &matrix;
    bridge.results = &results;
    run.bridge = &bridge;
    mo.converge = 1e-8;
    mo.model_type = 1;
    mo.covest = COVEST_HESSIAN;
    mf.noint = 1;
    mf.print = 1;
    ms.eval_model_type = 1;
    ms.print_fit = 1;
    ms.n_coef = kN;
    ms.problem_n = kN;
    ms.param_count = kN;
    ms.xpx_dim = kN + 2;
    ms.response_count = 1;
    ms.params = params;
    ms.start_vector = start;
    std::memset(labels, 0, sizeof labels);
    for (int32_t i = 0; i < kN; ++i) {
      const int16_t length = 2;
      std::memcpy(labels + kParamNameEntry * i, &length, 2);
      labels[kParamNameEntry * i + 2] = 'b';
      labels[kParamNameEntry * i + 3] = static_cast<char>('1' + i);
    }
    ms.param_names = labels;
    // The layout's table, which the restrictions find the parameters by.
    for (int32_t i = 0; i < kN; ++i) {
      ParamEntry& e = entries[i];
      e = ParamEntry{};
      std::memset(e.name, ' ', sizeof e.name);
      e.name[0] = 'b';
      e.name[1] = static_cast<char>('1' + i);
      e.name_length = 2;
      e.estimate = i;
    }
    ms.param_table = ParamTable{entries, kN, kN, nullptr};
    fit.xpx_rank = kN;
    ctx.run = &run;
    ctx.mopts = &mo;
    ctx.mflags = &mf;
    ctx.mstate = &ms;
    ctx.fit = &fit;
    ctx.model_pool = host_pool_create(nullptr, 1024, 0);
    ctx.by_pool = host_pool_create(nullptr, 1024, 0);
    ctx.singular = 1e-12;
    ctx.by_group = 1;
    ctx.restrict_by_group = 1;  // the constraint rows count as built
    ctx.restrict = &rs;
    rs.allocator = ctx.model_pool;

    zero.kind = kSymbolNumber;
    zero.value = 0.0;
    tests.assign(specs.size(), RestrictEquation{});
    equations.clear();
    equations.reserve(8);
    terms.clear();
    terms.reserve(16);
    for (size_t t = 0; t < specs.size(); ++t) {
      RestrictEquation* prev = nullptr;
      for (int32_t p : specs[t].params) {
        RestrictEquation* e = prev == nullptr ? &tests[t] : &equations.emplace_back();
        terms.push_back(RestrictTerm{nullptr, proc_restrict_symbol_find_or_add(&rs, p == 0 ? "b1" : "b2", 2), nullptr, 0});
        e->left = &terms.back();
        terms.push_back(RestrictTerm{nullptr, &zero, nullptr, 0});
        e->right = &terms.back();
        e->relation = kRelationEq;
        if (prev != nullptr) prev->next = e;
        prev = e;
      }
      tests[t].test_kinds = specs[t].kinds;
      tests[t].restriction_count = static_cast<int32_t>(specs[t].params.size());
      std::snprintf(tests[t].display_text, sizeof tests[t].display_text, "test %zu", t);
      label_chars.emplace_back(specs[t].label);
      tests[t].stmt_label = TextBuffer{static_cast<int64_t>(label_chars.back().size()),
                                       static_cast<int64_t>(label_chars.back().size()), label_chars.back().data()};
    }
    rs.tests = tests.data();
    rs.test_count = static_cast<int32_t>(tests.size());
  }

  // The main fit's state that the tests read: the estimates, logL and the
  // covariance of request 2 in the matrix record.
  void main_fit(double loglik, const std::vector<double>& b, const std::vector<double>& cov) {
    ms.loglik = loglik;
    for (int32_t i = 0; i < kN; ++i) params[i] = b[static_cast<size_t>(i)];
    ms.cov_request_failed = 0;
    set_matrix(&bridge, cov);
  }

  void TearDown() override {
    HostStepTest::TearDown();
    equations.clear();
    label_chars.clear();
  }

  // Restricted fits, then the tests, as one BY group runs them.
  int32_t by_group(Script& s, double loglik = -100.0) {
    g_script = &s;
    int32_t rc = est_restricted_fits(&ctx, 0);
    main_fit(loglik, {0.5, -0.2}, {0.04, 0.01, 0.09});
    est_compute_tests(&ctx);
    return rc;
  }

  void release_pools() {
    host_pool_destroy(ctx.by_pool);
    host_pool_destroy(ctx.model_pool);
  }

  NloBridgeOps ops{};
  NloCallbacks cb{};
  NloOptions o{};
  NloOutput out{};
  NloOutputHolder holder{};
  NloBridge bridge{};
  NloResults results{};
  NloPoint point{};
  NloConstraintState bound_state{};
  NloIterationState eval_state{};
  NloMatrix matrix{};
  RunState run{};
  ModelOptions mo{};
  ModelFlags mf{};
  ModelState ms{};
  FitStats fit{};
  ProcContext ctx{};
  RestrictState rs{};
  RestrictSymbol zero{};
  double params[3 * kN] = {};
  double start[kN] = {0.1, 0.1};
  char labels[kParamNameEntry * kN];
  ParamEntry entries[kN];
  std::vector<RestrictEquation> tests;
  std::vector<RestrictEquation> equations;
  std::vector<RestrictTerm> terms;
  std::deque<std::string> label_chars;  // stable: the records point into them
};

constexpr uint8_t kAll = kTestWald | kTestLr | kTestLm;

// Restricted Hessian [[2, .5], [.5, 1]]: its inverse has (0, 0) = 1/1.75.
const std::vector<double> kRestrictedHessian = {2.0, 0.5, 1.0};

double chisq1(double x) { return std::erfc(std::sqrt(x / 2)); }

// b1 = 0 with every kind: LR = 2(-100) + 2(105), LM = 3² / 1.75, Wald =
// 0.5² / 0.04.
TEST_F(EstTests, StatisticsOfOneRestriction) {
  step([&] {
    build({{{0}, kAll}});
    Script s;
    s.objectives = {105.0};
    s.active = {{0}};
    s.multipliers = {3.0, 0.0};
    s.hessian = kRestrictedHessian;
    EXPECT_EQ(by_group(s), 0);
    const RestrictEquation& t = tests[0];
    EXPECT_EQ(t.failed, 0);
    EXPECT_NEAR(t.lr_stat, 10.0, 1e-12);
    EXPECT_NEAR(t.lr_p, chisq1(10.0), 1e-12);
    EXPECT_NEAR(t.lm_stat, 9.0 / 1.75, 1e-12);
    EXPECT_NEAR(t.lm_p, chisq1(9.0 / 1.75), 1e-12);
    EXPECT_NEAR(t.wald_stat, 6.25, 1e-12);
    EXPECT_NEAR(t.wald_p, chisq1(6.25), 1e-12);
    EXPECT_EQ(rs.current_test, nullptr);
    release_pools();
  });
  EXPECT_TRUE(logged("688/658")) << log;
}

// Two restrictions b1 = b2 = 0: Wald b'V⁻¹b with 2 df; the multipliers of
// the test's rows follow the active bounds and the active RESTRICT rows.
TEST_F(EstTests, TwoRestrictionsAfterActiveRows) {
  step([&] {
    build({{{0, 1}, kAll}});
    rs.eq_row_count = 1;     // one RESTRICT equality row before the test's
    Script s;
    s.objectives = {104.0};
    s.active = {{0, 1, 2}};  // the RESTRICT row is active: a = 1
    s.multipliers = {9.0, 2.0, -1.0};
    s.hessian = kRestrictedHessian;
    EXPECT_EQ(by_group(s), 0);
    const RestrictEquation& t = tests[0];
    ASSERT_NE(t.multipliers, nullptr);
    EXPECT_EQ(t.multipliers[0], 2.0);
    EXPECT_EQ(t.multipliers[1], -1.0);
    // V⁻¹ of [[.04, .01], [.01, .09]]: det 0.0035.
    const double wald = (0.09 * 0.25 - 2 * 0.01 * 0.5 * -0.2 + 0.04 * 0.04) / 0.0035;
    EXPECT_NEAR(t.wald_stat, wald, 1e-9);
    EXPECT_NEAR(t.wald_p, std::exp(-wald / 2), 1e-12);
    // λ'H_r⁻¹λ with λ = (2, -1): (1·4 - 2·.5·2·-1 + 2·1) / 1.75.
    EXPECT_NEAR(t.lm_stat, (4.0 + 2.0 + 2.0) / 1.75, 1e-9);
    EXPECT_NEAR(t.lr_stat, 8.0, 1e-12);
    release_pools();
  });
}

// BY group 1's restricted fit fails, group 2's succeeds: group 1 shows
// missing statistics, group 2 computed ones; the mark does not carry over.
TEST_F(EstTests, FailedRestrictedFitInOneGroup) {
  step([&] {
    build({{{0}, kAll}});
    Script s;
    s.run_statuses = {-1, 0};
    s.objectives = {0.0, 105.0};
    s.active = {{0}};
    s.multipliers = {3.0, 0.0};
    s.hessian = kRestrictedHessian;
    g_script = &s;
    EXPECT_EQ(by_group(s), 0);
    EXPECT_EQ(tests[0].failed, 1);
    EXPECT_TRUE(is_missing(tests[0].wald_stat));
    EXPECT_TRUE(is_missing(tests[0].lr_stat));
    EXPECT_TRUE(is_missing(tests[0].lm_stat));
    EXPECT_TRUE(is_missing(tests[0].wald_p));
    ctx.by_group = ctx.restrict_by_group = 2;
    EXPECT_EQ(by_group(s), 0);
    EXPECT_EQ(tests[0].failed, 0);
    EXPECT_NEAR(tests[0].wald_stat, 6.25, 1e-12);
    EXPECT_NEAR(tests[0].lr_stat, 10.0, 1e-12);
    EXPECT_NEAR(tests[0].lm_stat, 9.0 / 1.75, 1e-12);
    release_pools();
  });
  EXPECT_TRUE(logged("688/657")) << log;
  EXPECT_TRUE(logged("test 0 failed")) << log;
  EXPECT_TRUE(logged("688/658")) << log;
  EXPECT_FALSE(logged("688/655")) << log;
}

// Active-set trouble marks the test failed with 688/655: the request fails,
// a row of the test is not active, or the multiplier list is too short.
TEST_F(EstTests, ActiveSetTrouble) {
  struct Case {
    const char* name;
    std::vector<int32_t> active;
    int32_t active_bounds;
  } cases[] = {
      {"request 8 fails", {}, 0},
      {"test row inactive", {-1}, 0},
      {"multipliers past the list", {0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    step([&] {
      build({{{0}, kAll}});
      bound_state.active_bound_total = c.active_bounds;
      Script s;
      s.objectives = {105.0};
      s.active = {c.active};
      s.multipliers = {3.0, 0.0};
      s.hessian = kRestrictedHessian;
      EXPECT_EQ(by_group(s), 0);
      EXPECT_EQ(tests[0].failed, 1);
      EXPECT_EQ(tests[0].multipliers, nullptr);
      EXPECT_TRUE(is_missing(tests[0].wald_stat));
      EXPECT_TRUE(is_missing(tests[0].lm_stat));
      release_pools();
    });
    EXPECT_TRUE(logged("688/655")) << log;
  }
}

// A set-up failing at the second record ends the fits with its code: the
// first record keeps its fit, the later ones have missing statistics.
TEST_F(EstTests, SetupFailsAtSecondRecord) {
  step([&] {
    build({{{0}, kAll}, {{1}, kAll}, {{0, 1}, kAll}});
    Script s;
    s.setup_results = {0, 1};
    s.objectives = {105.0};
    s.active = {{0}};
    s.multipliers = {3.0, 0.0};
    s.hessian = kRestrictedHessian;
    EXPECT_EQ(by_group(s), 112);
    EXPECT_EQ(s.runs, 1);
    EXPECT_EQ(rs.current_test, nullptr);
    EXPECT_NEAR(tests[0].lr_stat, 10.0, 1e-12);
    for (int t = 1; t < 3; ++t) {
      EXPECT_TRUE(is_missing(tests[t].lr_stat)) << t;
      EXPECT_TRUE(is_missing(tests[t].lm_stat)) << t;
    }
    release_pools();
  });
}

// The restricted matrix of rank below n gives 688/384 and no LM; a Wald
// matrix R V R' of rank below k gives 688/656 and no Wald statistic.
TEST_F(EstTests, SingularMatrices) {
  step([&] {
    build({{{0}, kTestLm}, {{0, 0}, kTestWald}});
    Script s;
    s.objectives = {105.0, 105.0};
    s.active = {{0}, {0, 1}};
    s.multipliers = {3.0, 0.0};
    s.hessian = {1.0, 1.0, 1.0};
    EXPECT_EQ(by_group(s), 0);
    EXPECT_TRUE(is_missing(tests[0].lm_stat));
    EXPECT_TRUE(is_missing(tests[0].lm_p));
    EXPECT_TRUE(is_missing(tests[1].wald_stat));
    release_pools();
  });
  EXPECT_TRUE(logged("688/384")) << log;
  EXPECT_TRUE(logged("test 0 is singular")) << log;
  EXPECT_TRUE(logged("688/656")) << log;
}

// Under QML the restricted matrix already is the sandwich covariance
// H⁻¹OH⁻¹, and LM uses it as it stands: λ'R(H⁻¹OH⁻¹)R'λ.
TEST_F(EstTests, LagrangeMultiplierUnderQml) {
  step([&] {
    build({{{0}, kTestLm}});
    Script s;
    s.objectives = {105.0};
    s.active = {{0}};
    s.multipliers = {3.0, 0.0};
    s.hessian = kRestrictedHessian;
    g_script = &s;
    EXPECT_EQ(est_restricted_fits(&ctx, 0), 0);
    const double sandwich[3] = {2.0, 0.3, 0.7};
    std::memcpy(tests[0].restricted_cov, sandwich, sizeof sandwich);
    mo.covest = COVEST_QML;
    main_fit(-100.0, {0.5, -0.2}, {0.04, 0.01, 0.09});
    est_compute_tests(&ctx);
    EXPECT_NEAR(tests[0].lm_stat, 9.0 * 2.0, 1e-12);
    EXPECT_EQ(tests[0].restricted_cov[0], 2.0);  // not inverted
    release_pools();
  });
}

// An F-only test is set up but not fitted; a negative LR is missing.
TEST_F(EstTests, FOnlyAndNegativeLr) {
  step([&] {
    build({{{0}, kTestF}, {{1}, kTestLr}});
    Script s;
    s.objectives = {99.0};  // the restricted fit above the main one
    s.active = {{0}};
    s.hessian = kRestrictedHessian;
    EXPECT_EQ(by_group(s), 0);
    EXPECT_EQ(s.setups, 2);
    EXPECT_EQ(s.runs, 1);
    EXPECT_NE(tests[0].restricted_cov, nullptr);
    EXPECT_TRUE(is_missing(tests[1].lr_stat));
    EXPECT_TRUE(is_missing(tests[1].lr_p));
    release_pools();
  });
  EXPECT_TRUE(logged("test 1 converged")) << log;
  EXPECT_FALSE(logged("test 0")) << log;
}

// The TestResults rows: the Test name from the labels or "Test<t>", one row
// per kind in the order Wald, LR, LM, missing LR and LM of a failed fit, no
// row for F. Without printing nothing is written, yet the records hold the
// same statistics.
class EstTestResults : public EstTests {
 protected:
  void SetUp() override {
    EstTests::SetUp();
    clear_finished_step_documents();
  }

  // The statistics of the records; the TestResults table into table.
  std::vector<double> run_tests(uint8_t print, DocItem* table) {
    std::vector<double> stats;
    clear_finished_step_documents();
    step([&] {
      build({{{0}, 0, "asc"}, {{1}, kAll}, {{0}, kTestF}, {{1}, kTestWald | kTestLm}});
      tests[0].test_kinds = kTestWald | kTestLr;
      mf.print = print;
      ctx.manager = test_table_manager();
      Script s;
      s.run_statuses = {0, 0, -1};
      s.objectives = {105.0, 104.0};
      s.active = {{0}, {0}};
      s.multipliers = {3.0, 0.0};
      s.hessian = kRestrictedHessian;
      by_group(s);
      est_print_test_results(&ctx);
      for (const RestrictEquation& t : tests)
        for (double v : {t.wald_stat, t.wald_p, t.lr_stat, t.lr_p, t.lm_stat, t.lm_p}) stats.push_back(v);
      release_pools();
      host_step_end(0, 0);
    });
    for (const auto& i : finished_step_documents().at(1).items)
      if (i->name == "TestResults") {
        table->columns = i->columns;
        table->rows = i->rows;
        table->options = i->options;
        table->name = i->name;
      }
    return stats;
  }
};

TEST_F(EstTestResults, RowsAndNoprint) {
  DocItem table;
  const std::vector<double> printed = run_tests(1, &table);
  DocItem none;
  const std::vector<double> quiet = run_tests(0, &none);
  ASSERT_EQ(printed.size(), quiet.size());
  for (size_t i = 0; i < printed.size(); ++i)
    EXPECT_TRUE(printed[i] == quiet[i] || (std::isnan(printed[i]) && std::isnan(quiet[i]))) << i;
  EXPECT_TRUE(none.name.empty());

  ASSERT_EQ(table.name, "TestResults");
  ASSERT_EQ(table.columns.size(), 5u);
  EXPECT_EQ(table.options["maxnaml"], 15);
  struct Row {
    const char* test;
    const char* type;
    bool computed;
  } rows[] = {{"asc", "Wald", true},    {"asc", "L.R.", true},    {"Test1", "Wald", true}, {"Test1", "L.R.", true},
              {"Test1", "L.M.", true}, {"Test3", "Wald", false}, {"Test3", "L.M.", false}};
  ASSERT_EQ(table.rows.size(), std::size(rows));
  for (size_t i = 0; i < table.rows.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& r = table.rows[i];
    EXPECT_EQ(r[0].text, rows[i].test);
    EXPECT_EQ(r[1].text, rows[i].type);
    EXPECT_EQ(!is_missing(r[2].d), rows[i].computed);
    EXPECT_EQ(!is_missing(r[3].d), rows[i].computed);
  }
  EXPECT_EQ(table.rows[0][4].text, "test 0");
  EXPECT_NEAR(table.rows[0][2].d, 6.25, 1e-12);
  EXPECT_NEAR(table.rows[1][2].d, 10.0, 1e-12);
}

// RESTRICT rows without a TEST statement: an empty table.
TEST_F(EstTestResults, RestrictWithoutTest) {
  clear_finished_step_documents();
  step([&] {
    build({});
    rs.tests = nullptr;
    rs.eq_row_count = 1;
    ctx.manager = test_table_manager();
    est_print_test_results(&ctx);
    release_pools();
    host_step_end(0, 0);
  });
  bool found = false;
  for (const auto& i : finished_step_documents().at(1).items)
    if (i->name == "TestResults") {
      found = true;
      EXPECT_TRUE(i->rows.empty());
    }
  EXPECT_TRUE(found);
}

}  // namespace
