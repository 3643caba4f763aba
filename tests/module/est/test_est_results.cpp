// The results step against a scripted fake bridge: the requests it makes
// and what it copies, the optimiser's final tables, the covariance by
// COVEST with its rank message, the constraint labels and the release.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "abi/nlo_records.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "host/host_vectors.h"
#include "host_test_step.h"
#include "proc/restrict/restrict_state.h"
#include "recording_manager.h"

namespace {

// The scripted bridge: a result per request code (0 when not given), the
// matrices it hands back for requests 1 and 2, and the calls it got.
struct Script {
  // A code with a non-zero entry here fails with that value, and the fake then hands nothing back
  // for it.
  std::map<int32_t, int32_t> results;
  std::vector<double> hessian;
  std::vector<double> covariance;
  // One array serves both active-set requests, so a test reads the same numbers once as row states
  // and once as bound states. It may hold at most 8 entries, the size of active_index below.
  std::vector<int32_t> active;
  std::vector<std::string> calls;
};
// The bridge operations are lambdas without captures, so the script can reach them only through a
// global. Each case must assign a fresh Script before its step, or calls and results of the case
// before it stay in force.
Script g_script;

// The constructor wires the records to each other by address, all within this one object. A copy
// would still point into the original, so Fitted builds it in place and it must not be copied or
// moved.
struct FakeBridge {
  NloBridgeOps ops{};
  NloCallbacks callbacks{};
  NloOptions options{};
  NloOutput output{};
  NloLabelRecord labels{};
  NloOutputHolder holder{};
  NloPoint point{};
  NloMatrix matrix{};
  NloConstraintState bound_state{};
  NloIterationState iteration{};
  NloCovarianceSettings cov{};
  NloResults results{};
  NloBridge bridge{};
  // Requests copy the scripted matrix here without a size check. 64 values cover a packed matrix
  // up to n = 10 (55 values); the tests use n = 2, which takes 3.
  std::vector<double> packed = std::vector<double>(64, 0.0);
  std::vector<double> std_errors = std::vector<double>(8, 0.0);
  // Entries the script doesn't write stay at -1, which the tests use for "not active". With an
  // empty script.active, no row or bound is therefore marked.
  std::vector<int32_t> active_index = std::vector<int32_t>(8, -1);

  explicit FakeBridge(int32_t n) {
    ops.bridge_reset = [](NloBridge*) { g_script.calls.push_back("reset"); };
    ops.bridge_request = [](NloBridge* b) {
      NloResults* r = b->results;
      const int32_t code = r->request;
      g_script.calls.push_back("request " + std::to_string(code));
      const int32_t result = g_script.results.count(code) != 0 ? g_script.results[code] : 0;
      // Returning before the copies leaves the matrix, standard errors and active indices as they
      // were, so a failed request can't pass for one that delivered data.
      if (result != 0) return result;
      if (code == NLO_REQ_ACTIVE_CONSTRAINTS || code == NLO_REQ_ACTIVE_BOUNDS) {
        for (size_t i = 0; i < g_script.active.size(); ++i) r->eval_state->active_index[i] = g_script.active[i];
        // The count is 1 whatever the script's array holds; ActiveConstraintsAndBounds expects
        // this 1 in active_lincon_count although its array has three entries.
        r->eval_state->active_count = 1;
      }
      const std::vector<double>* m =
          code == NLO_REQ_HESSIAN ? &g_script.hessian : code == NLO_REQ_COVARIANCE ? &g_script.covariance : nullptr;
      if (m != nullptr) {
        r->matrix->count = static_cast<int32_t>(m->size());
        std::memcpy(r->matrix->packed, m->data(), sizeof(double) * m->size());
      }
      // Only the covariance request fills the standard errors, with 0.5 + i: for n = 2 they are
      // 0.5 and 1.5, the values StoredResults expects.
      if (code == NLO_REQ_COVARIANCE)
        for (int32_t i = 0; i < r->point->n; ++i) r->cov_state->std_errors[i] = 0.5 + i;
      return 0;
    };
    holder.output = &output;
    holder.labels = &labels;
    point.n = n;
    // The step stores this with its sign turned: StoredResults expects -123.25 in the model
    // options.
    point.objective = 123.25;
    matrix.packed = packed.data();
    iteration.active_index = active_index.data();
    cov.std_errors = std_errors.data();
    results.point = &point;
    results.matrix = &matrix;
    results.bound_state = &bound_state;
    results.eval_state = &iteration;
    results.cov_state = &cov;
    bridge.ops = &ops;
    bridge.callbacks = &callbacks;
    bridge.options = &options;
    bridge.output_holder = &holder;
    bridge.results = &results;
  }
};

// The records of one fitted model with n parameters around the fake bridge.
struct Fitted {
  // The other records refer to this bridge through run.bridge, and ctx refers to the records
  // beside it, so a Fitted has to stay where it was built for as long as ctx is in use.
  FakeBridge fake;
  RunState run{};
  ModelOptions mo{};
  ModelFlags mf{};
  ModelState ms{};
  FitStats fit{};
  RestrictState restrict{};
  ProcContext ctx{};

  Fitted(int32_t n, int32_t covest, bool print) : fake(n) {
    run.bridge = &fake.bridge;
    mo.covest = covest;
    mf.print = print ? 1 : 0;
    mf.noint = 1;  // as every model sets it: no dependency note here
    ms.problem_n = n;
    fit.choice_sets = 300;
    ctx.run = &run;
    ctx.mopts = &mo;
    ctx.mflags = &mf;
    ctx.mstate = &ms;
    ctx.fit = &fit;
    ctx.restrict = &restrict;
    ctx.singular = 1e-12;
    ctx.manager = recording_manager().manager();
    ctx.model_pool = host_pool_create(nullptr, 4096, 0);
    ctx.by_pool = host_pool_create(nullptr, 4096, 0);
  }
  // Both pools end with the object, so whatever the step allocated from them has to be checked
  // while the Fitted is in scope. This is why the expectations on its records sit inside the step
  // lambda.
  ~Fitted() {
    host_pool_destroy(ctx.model_pool);
    host_pool_destroy(ctx.by_pool);
  }
};

class EstResults : public HostStepTest {
 protected:
  void SetUp() override {
    HostStepTest::SetUp();
    // The script and the recording manager are shared by the whole test program, so both start
    // afresh before each test.
    g_script = Script{};
    recording_manager().reset();
  }
};

using Calls = std::vector<std::string>;

// 2x2 packed: full rank [[2, 1], [1, 2]] and singular [[1, 1], [1, 1]].
const std::vector<double> kFullRank = {2, 1, 2};
// Its determinant is 1*1 - 1*1 = 0, so the rank is 1 of 2; kFullRank has determinant 2*2 - 1*1 =
// 3.
const std::vector<double> kSingular = {1, 1, 1};

TEST_F(EstResults, RequestsByPrintingAndFailures) {
  struct Case {
    const char* name;
    bool print;
    std::map<int32_t, int32_t> results;
    std::vector<double> hessian;
    int32_t tests;       // TEST statements
    // expected
    int32_t result;
    Calls calls;
    const char* message;  // rank message, or NULL
    int16_t cov_failed;
  };
  // The order is part of what is tested: active rows (8), active bounds (9), the final tables (7),
  // the Hessian (1), the covariance (2), then the reset. Without printing only request 7 drops
  // out.
  const Calls printed = {"request 8", "request 9", "request 7", "request 1", "request 2", "reset"};
  const Calls quiet = {"request 8", "request 9", "request 1", "request 2", "reset"};
  // Only failing final tables end the step with an error: the bridge's 3 comes back as 1, and
  // requests 1 and 2 are skipped, yet the reset still follows. A failed Hessian request gives the
  // same message as a singular Hessian, and a failed covariance request only sets a flag; both
  // return 0.
  const Case cases[] = {
      {"printed, full rank", true, {}, kFullRank, 0, 0, printed, nullptr, 0},
      {"quiet, full rank", false, {}, kFullRank, 0, 0, quiet, nullptr, 0},
      {"final tables fail", true, {{7, 3}}, kFullRank, 0, 1, {"request 8", "request 9", "request 7", "reset"}, nullptr, 0},
      {"singular Hessian", false, {}, kSingular, 0, 0, quiet, "[688/380]", 0},
      {"singular Hessian, TEST statements", false, {}, kSingular, 2, 0, quiet, "[688/383]", 0},
      {"Hessian request fails", false, {{1, 4}}, kFullRank, 0, 0, quiet, "[688/380]", 0},
      {"covariance request fails", false, {{2, 5}}, kFullRank, 0, 0, quiet, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_script = Script{};
    g_script.results = c.results;
    g_script.hessian = c.hessian;
    g_script.covariance = {0.25, -0.125, 0.5};
    // Neither expected result is -1, so a step body that never reached the call would show up
    // below.
    int32_t result = -1;
    step([&] {
      Fitted f(2, COVEST_HESSIAN, c.print);
      // TEST statements change which message a singular Hessian gives: 688/380 without them,
      // 688/383 with them.
      f.restrict.test_count = c.tests;
      result = est_results_and_tests(&f.ctx);
      EXPECT_EQ(f.ms.cov_request_failed, c.cov_failed);
    });
    EXPECT_EQ(result, c.result) << log;
    EXPECT_EQ(g_script.calls, c.calls);
    // Both messages are checked in every case, so a case that expects one, or none, also proves
    // the other absent.
    EXPECT_EQ(logged("[688/380]"), c.message != nullptr && std::string(c.message) == "[688/380]") << log;
    EXPECT_EQ(logged("[688/383]"), c.message != nullptr && std::string(c.message) == "[688/383]") << log;
  }
}

// What the step leaves: the bridge's covariance and standard errors, the
// indicator vector, the final log-likelihood, the table names.
TEST_F(EstResults, StoredResults) {
  g_script.hessian = kFullRank;
  g_script.covariance = {0.25, -0.125, 0.5};
  step([&] {
    Fitted f(2, COVEST_HESSIAN, true);
    // CORRB is left off, so CovB gets a table name while CorrB must stay null.
    f.mf.covb = 1;
    // Inside the lambda a failed ASSERT leaves only the lambda; Fitted's destructor still releases
    // the pools.
    ASSERT_EQ(est_results_and_tests(&f.ctx), 0);
    EXPECT_EQ(f.ms.cov_request_failed, 0);
    EXPECT_EQ(std::vector<double>(f.ms.covariance, f.ms.covariance + 3), g_script.covariance);
    EXPECT_EQ(std::vector<double>(f.ms.std_errors, f.ms.std_errors + 2), (std::vector<double>{0.5, 1.5}));
    EXPECT_EQ(std::vector<double>(f.ms.cov_included, f.ms.cov_included + 2), (std::vector<double>{1, 1}));
    EXPECT_EQ(f.mo.objective, -123.25);
    // The COVEST matrix, replaced by its inverse.
    EXPECT_NEAR(f.ms.covest_matrix[0], 2.0 / 3, 1e-15);
    EXPECT_NEAR(f.ms.covest_matrix[1], -1.0 / 3, 1e-15);
    const NloOutput& out = f.fake.output;
    EXPECT_STREQ(out.table_names[NLO_TABLE_PARAMETER_ESTIMATES_RESULTS], "ParameterEstimates");
    EXPECT_STREQ(out.table_names[NLO_TABLE_COVB], "CovB");
    EXPECT_EQ(out.table_names[NLO_TABLE_CORRB], nullptr);
    EXPECT_EQ(out.table_names[NLO_TABLE_LINCON_SOL], nullptr);
    EXPECT_EQ(out.quiet, 0);
    EXPECT_EQ(out.setting_ac, 1);
    EXPECT_EQ(f.fake.options.cov_phase, 2);
    EXPECT_EQ(f.fake.cov.setting_50, 1);
    // This is fit.choice_sets as Fitted sets it: the number of choice sets counts as the number of
    // observations.
    EXPECT_EQ(f.fake.cov.observation_count, 300);
  });
}

// Active constraints (one entry per RESTRICT record, never more than the
// optimiser's array holds) and active bounds (one per parameter); "none"
// clears the flags and other results leave them.
TEST_F(EstResults, ActiveConstraintsAndBounds) {
  struct Case {
    const char* name;
    int32_t r8, r9;
    uint8_t lincon_flag, bounds_flag;  // expected, starting from 1
    bool copied;
  };
  // "None" has a different code per request: 2 for the rows (request 8) and 8 for the bounds
  // (request 9). A 3 means neither success nor "none", so the flags keep their 1 and nothing is
  // copied.
  const Case cases[] = {
      {"both copied", 0, 0, 1, 1, true},
      {"none", 2, 8, 0, 0, false},
      {"other results", 3, 3, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_script = Script{};
    g_script.results = {{8, c.r8}, {9, c.r9}};
    g_script.hessian = kFullRank;
    g_script.covariance = kFullRank;
    // The third entry lies past the two the optimiser's array is taken to hold. With three
    // RESTRICT records the copy has three entries, and its last must be -1, not this 0.
    g_script.active = {1, -1, 0};
    step([&] {
      Fitted f(2, COVEST_HESSIAN, false);
      f.mf.active_lincon_present = f.mf.active_bounds_present = 1;
      f.restrict.restrict_count = 3;
      f.fake.options.constraint_count = 2;  // the array holds max(n, 2, 1) = 2
      ASSERT_EQ(est_results_and_tests(&f.ctx), 0);
      EXPECT_EQ(f.mf.active_lincon_present, c.lincon_flag);
      EXPECT_EQ(f.mf.active_bounds_present, c.bounds_flag);
      EXPECT_EQ(f.ms.active_lincon != nullptr, c.copied);
      if (c.copied) {
        EXPECT_EQ(std::vector<int32_t>(f.ms.active_lincon, f.ms.active_lincon + 3), (std::vector<int32_t>{1, -1, -1}));
        EXPECT_EQ(std::vector<int32_t>(f.ms.active_bounds, f.ms.active_bounds + 2), (std::vector<int32_t>{1, -1}));
        EXPECT_EQ(f.ms.active_lincon_count, 1);
      }
    });
  }
}

// Active constraints at the solution get labels "Restrict1".. for the
// optimiser's table; a label number of five digits still fits the entry.
TEST_F(EstResults, ConstraintLabels) {
  for (const int32_t c : {0, 3, 10000}) {
    SCOPED_TRACE(c);
    g_script = Script{};
    g_script.hessian = kFullRank;
    g_script.covariance = kFullRank;
    step([&] {
      Fitted f(2, COVEST_HESSIAN, true);
      // The total c is split into c - 1 rows and one bound, for example 2 and 1 for c = 3, so the
      // label count has to be the sum of both.
      f.fake.bound_state.active_lincon_total = c > 0 ? c - 1 : 0;
      f.fake.bound_state.active_bound_total = c > 0 ? 1 : 0;
      ASSERT_EQ(est_results_and_tests(&f.ctx), 0);
      const NloOutput& out = f.fake.output;
      const char* labels = static_cast<const char*>(f.fake.labels.constraint_labels);
      if (c == 0) {
        EXPECT_EQ(out.table_names[NLO_TABLE_LINCON_SOL], nullptr);
        EXPECT_EQ(labels, nullptr);
        // This leaves only the lambda of the case without active constraints; the loop goes on
        // with the next count.
        return;
      }
      EXPECT_STREQ(out.table_names[NLO_TABLE_LINCON_SOL], "ActiveLinConSol");
      EXPECT_EQ(f.fake.labels.label_count, c);
      ASSERT_NE(labels, nullptr);
      // An entry is a 16-bit length followed by the characters, at a fixed stride of
      // kParamNameEntry bytes. The text is taken by that length, not up to a terminator.
      auto entry = [&](int32_t i) {
        int16_t length = 0;
        std::memcpy(&length, labels + kParamNameEntry * i, 2);
        return std::string(labels + kParamNameEntry * i + 2, static_cast<size_t>(length));
      };
      EXPECT_EQ(entry(0), "Restrict1");
      // For c = 10000 this is "Restrict10000", 13 characters in the last entry.
      EXPECT_EQ(entry(c - 1), "Restrict" + std::to_string(c));
      EXPECT_EQ(f.fake.cov.setting_60, 1);
      EXPECT_EQ(f.fake.cov.setting_61, 1);
    });
  }
}

// The labels name what is active: a bound by its parameter and value (E
// format when tiny, plain otherwise; "=" for a fixed one), a row by its
// restriction's label or, for a BOUNDS row, its text with single blanks.
TEST_F(EstResults, ConstraintLabelsNameTheBoundOrRow) {
  struct Case {
    const char* name;
    std::vector<int32_t> active;  // both requests hand back this array
    int32_t rows;                 // active rows (the rest are bounds)
    std::vector<std::string> labels;
  };
  // The array is read by position. As bounds, 0 is at the lower, 1 at the upper and 2 fixed; as
  // rows, -1 is inactive. So {-1, 0} with one row gives SCALE2 at its lower bound, then the second
  // row, the BOUNDS one. Labels of bounds come before those of rows.
  const Case cases[] = {
      {"lower bound and a BOUNDS row", {-1, 0}, 1, {"SCALE2 >= 1.05E-08", "a >= 0"}},
      {"fixed and upper bound", {2, 1}, 0, {"a = 0.25", "SCALE2 <= 0.9999999895"}},
      {"a restriction", {0, -1}, 1, {"a >= -1.5", "Restrict1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_script = Script{};
    g_script.hessian = kFullRank;
    g_script.covariance = kFullRank;
    g_script.active = c.active;
    step([&] {
      Fitted f(2, COVEST_HESSIAN, true);
      char names[2 * kParamNameEntry] = {};
      const auto name = [&](int32_t i, const char* text) {
        const auto length = static_cast<int16_t>(std::strlen(text));
        std::memcpy(names + kParamNameEntry * i, &length, 2);
        std::memcpy(names + kParamNameEntry * i + 2, text, static_cast<size_t>(length));
      };
      name(0, "a");
      name(1, "SCALE2");
      f.ms.param_names = names;
      double lower[2] = {-1.5, 1.0536712127723509e-8};
      double upper[2] = {1.0, 0.9999999894632878};
      // The fixed parameter's label shows its start value: "a = 0.25", not its bounds -1.5 or 1.
      double start[2] = {0.25, 0.5};
      f.fake.options.lower = lower;
      f.fake.options.upper = upper;
      f.fake.options.start = start;
      f.fake.options.constraint_count = 2;
      char label[] = "Restrict1";
      RestrictEquation eq{};
      // The first number counts the terminator (10), the second only the nine characters of the
      // label.
      eq.row_label = TextBuffer{sizeof label, static_cast<int64_t>(std::strlen(label)), label};
      RestrictEquation ineq{};
      std::strcpy(ineq.display_text, " a  >=  0 ");
      f.restrict.eq_rows = &eq;
      f.restrict.eq_row_count = 1;
      f.restrict.ineq_rows = &ineq;
      f.restrict.ineq_row_count = 1;
      // One equality row precedes the inequality row, so position 0 of the active array means
      // "Restrict1" and position 1 the BOUNDS row.
      f.ctx.equality_constraint_count = 1;
      f.fake.bound_state.active_lincon_total = c.rows;
      // Rows and bounds always add up to 2 here, the label count asserted below.
      f.fake.bound_state.active_bound_total = 2 - c.rows;
      ASSERT_EQ(est_results_and_tests(&f.ctx), 0);
      const char* labels = static_cast<const char*>(f.fake.labels.constraint_labels);
      ASSERT_NE(labels, nullptr);
      ASSERT_EQ(f.fake.labels.label_count, 2);
      for (int32_t i = 0; i < 2; ++i) {
        int16_t length = 0;
        std::memcpy(&length, labels + kParamNameEntry * i, 2);
        EXPECT_EQ(std::string(labels + kParamNameEntry * i + 2, static_cast<size_t>(length)), c.labels[static_cast<size_t>(i)]);
      }
    });
  }
}

// COVEST=HESSIAN copies the optimiser's Hessian; a COVEST outside 1..3 is
// refused; QML hands back a failed Hessian request.
TEST_F(EstResults, CovarianceByCovest) {
  struct Case {
    const char* name;
    int32_t covest;
    std::map<int32_t, int32_t> results;
    int32_t rc;
    Calls calls;
  };
  // Called directly, est_covariance hands back the bridge's own code, 6, where the whole step
  // carries on after a failed Hessian request. An undefined COVEST is refused before any request
  // is made.
  const Case cases[] = {
      {"HESSIAN", COVEST_HESSIAN, {}, 0, {"request 1"}},
      {"HESSIAN request fails", COVEST_HESSIAN, {{1, 6}}, 6, {"request 1"}},
      {"QML request fails", COVEST_QML, {{1, 6}}, 6, {"request 1"}},
      {"undefined", 0, {}, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_script = Script{};
    g_script.results = c.results;
    g_script.hessian = kFullRank;
    step([&] {
      Fitted f(2, c.covest, false);
      // The -1 fill differs from every value of kFullRank, so a match proves the Hessian was
      // copied, and copied as it stands, not inverted.
      double out[3] = {-1, -1, -1};
      double work[4] = {};
      EXPECT_EQ(est_covariance(&f.ctx, out, 2, work), c.rc);
      if (c.rc == 0) {
        EXPECT_EQ(std::vector<double>(out, out + 3), kFullRank);
      }
    });
    EXPECT_EQ(g_script.calls, c.calls);
  }
}

}  // namespace
