// The tables the bridge prints through a recording table-output manager:
// the final tables of request 7, named slots only, the covariance they
// print reused by a later covariance request, and nothing when quiet or
// when the procedure asks for no notes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "abi/nlo_option_words.h"
#include "nlo_harness.h"

namespace {

// Checks which tables the bridge prints and what their cells contain. A recording manager is
// attached after set-up, then tables are chosen by putting names into numbered slots or, with no
// names, through the print option. Some tables come out during the run and others from a later
// print request, which can use the Hessian and covariance work already done. Cells are recorded as
// text, so numbers are converted back before they are compared. The manager keeps adding to one
// list, so a second request appends its tables.
void tighten(NloOptions& o) {
  o.technique = TECH_NEWRAP;
  nlo_absgconv(o) = 1e-10;
  nlo_gconv(o) = 0;
  nlo_fconv(o) = 0;
}

// The last name is set although a problem without active constraints prints no such table, which
// the first test uses to show that a named slot alone is not enough.
void name_final_tables(NloOutput& out) {
  out.table_names[NLO_TABLE_PARAMETER_ESTIMATES_RESULTS] = "ParameterEstimates";
  out.table_names[NLO_TABLE_COVB] = "CovB";
  out.table_names[NLO_TABLE_CORRB] = "CorrB";
  out.table_names[NLO_TABLE_LINCON_SOL] = "ActiveLinConSol";
}

double num(const std::string& s) { return std::stod(s); }

TEST(NloTables, FinalTablesOfRequestSeven) {
  NloHarness h;
  NloRecordingManager m;
  tighten(h.options());
  ASSERT_EQ(h.setup(nlo_quadratic(), true), 0);
  h.attach(m);
  // The kind of covariance is chosen before the run, so the end point can be confirmed with the
  // Hessian that the tables need.
  h.results().cov_state->covariance_kind = NLO_COV_HESSIAN;
  EXPECT_GE(h.run(), 0);
  // The final names replace the run names only for request 7.
  name_final_tables(h.output());
  // The evaluation count is kept from just before the request, so that any callback made for
  // printing would show up as a difference.
  const int64_t before = h.evaluations;
  ASSERT_EQ(h.request(NLO_REQ_PRINT_RESULTS), 0);
  EXPECT_EQ(m.names(), (std::vector<std::string>{"ParameterEstimates", "CovB", "CorrB"}));
  const auto* pe = m.find("ParameterEstimates");
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->published_as, "kuv.qrv.ParameterEstimates");
  EXPECT_EQ(pe->columns, (std::vector<std::string>{"Parameter", "DF", "Estimate", "StdErr", "tValue", "Probt"}));
  ASSERT_EQ(pe->rows.size(), 3u);
  for (const auto& r : pe->rows) {
    EXPECT_EQ(r[1], "1");
    // The t value must equal estimate over standard error. The tolerance scales with the value
    // because the cells went through text.
    EXPECT_NEAR(num(r[4]), num(r[2]) / num(r[3]), 1e-8 * std::fabs(num(r[4])));
    // erfc(|t| / sqrt(2)) is the two-sided normal probability: t = 1.96 gives about 0.05.
    EXPECT_NEAR(num(r[5]), std::erfc(std::fabs(num(r[4])) / std::sqrt(2.0)), 1e-9);
  }
  EXPECT_EQ(pe->rows[0][0], "X1");
  const auto* corr = m.find("CorrB");
  ASSERT_NE(corr, nullptr);
  for (int i = 0; i < 3; ++i) {
    // Column 0 holds the row's name, so the matrix element (i, j) is found in column j + 1.
    EXPECT_EQ(corr->rows[i][static_cast<size_t>(i + 1)], "1");
    for (int j = 0; j < 3; ++j)
      EXPECT_EQ(corr->rows[i][static_cast<size_t>(j + 1)], corr->rows[j][static_cast<size_t>(i + 1)]);
  }
  for (const auto& t : m.tables) EXPECT_TRUE(t.closed && t.released) << t.name;
  // The run confirmed its end point with the Hessian these tables take, and
  // the covariance request at the same point reuses what was printed.
  const int64_t after = h.evaluations;
  EXPECT_EQ(after, before);
  // The covariance request must find the matrix computed for printing at this same point, so the
  // evaluation count stays where it was.
  ASSERT_EQ(h.request(NLO_REQ_COVARIANCE), 0);
  EXPECT_EQ(h.evaluations, after);
  EXPECT_NEAR(h.results().cov_state->std_errors[0], num(pe->rows[0][3]), 1e-8);
}

TEST(NloTables, OnlyNamedTablesAndActiveConstraintsWithTheirLabels) {
  NloHarness h;
  NloRecordingManager m;
  tighten(h.options());
  // The row with its constant states x1 + x2 = 1, an equality because equalities is 1. The start
  // (0.5, 0.5, 0.3) already satisfies it.
  h.rows = {{1, 1, 0}};
  h.row_constants = {1};
  h.equalities = 1;
  // Equal lower and upper bounds of 0.3 fix the third parameter, which makes it an active
  // constraint of its own.
  h.lower = {-DBL_MAX, -DBL_MAX, 0.3};
  h.upper = {DBL_MAX, DBL_MAX, 0.3};
  NloFixture fx = nlo_quadratic();
  fx.start = {0.5, 0.5, 0.3};
  ASSERT_EQ(h.setup(fx, true), 0);
  h.attach(m);
  // Labels: 34-byte entries, int16 length then the characters.
  std::vector<unsigned char> labels(68, 0);
  const int16_t l1 = 5, l2 = 3;
  std::memcpy(labels.data(), &l1, 2);
  std::memcpy(labels.data() + 2, "Fixed", 5);
  // The second entry starts at byte 34, so its length goes there and its characters at 36.
  std::memcpy(labels.data() + 34, &l2, 2);
  std::memcpy(labels.data() + 36, "Sum", 3);
  NloLabelRecord& rec = *h.bridge().output_holder->labels;
  rec.label_count = 2;
  rec.constraint_labels = labels.data();
  h.results().cov_state->covariance_kind = NLO_COV_HESSIAN;
  h.results().cov_state->setting_61 = 1;
  EXPECT_GE(h.run(), 0);
  h.output().table_names[NLO_TABLE_LINCON_SOL] = "ActiveLinConSol";
  ASSERT_EQ(h.request(NLO_REQ_PRINT_RESULTS), 0);
  ASSERT_EQ(m.names(), (std::vector<std::string>{"ActiveLinConSol"}));
  const auto& rows = m.tables[0].rows;
  // The fixed parameter comes first and the linear row second, so the labels are matched in that
  // order.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "Fixed");
  EXPECT_EQ(rows[0][1], "Fixed");
  EXPECT_EQ(rows[1][0], "Sum");
  EXPECT_EQ(rows[1][1], "EQ");
  // The row's coefficient for x1 is 1, and at the solution the gradient is the multiplier times
  // the row, so the multiplier equals the first gradient element.
  EXPECT_NEAR(num(rows[1][2]), h.point().gradient[0], 1e-8);
  EXPECT_NE(rows[1][3], ".");
  // The fixed parameter has no degrees of freedom and no standard error.
  h.output().table_names[NLO_TABLE_LINCON_SOL] = nullptr;
  h.output().table_names[NLO_TABLE_PARAMETER_ESTIMATES_RESULTS] = "ParameterEstimates";
  ASSERT_EQ(h.request(NLO_REQ_PRINT_RESULTS), 0);
  // The manager still holds the table of the first request, so the new one is at index 1.
  ASSERT_EQ(m.tables.size(), 2u);
  const auto& pe = m.tables[1].rows;
  ASSERT_EQ(pe.size(), 3u);
  EXPECT_EQ(pe[2][1], "0");
  // A dot is how a missing value is written. It stands in place of the standard error and t value
  // of a parameter that cannot vary.
  EXPECT_EQ(pe[2][3], ".");
  EXPECT_EQ(pe[2][4], ".");
  EXPECT_EQ(pe[0][1], "1");
  {
    // Without active constraints there is no active-constraint table.
    NloHarness h2;
    NloRecordingManager m2;
    tighten(h2.options());
    ASSERT_EQ(h2.setup(nlo_quadratic(), true), 0);
    h2.attach(m2);
    h2.results().cov_state->covariance_kind = NLO_COV_HESSIAN;
    EXPECT_GE(h2.run(), 0);
    h2.output().table_names[NLO_TABLE_LINCON_SOL] = "ActiveLinConSol";
    ASSERT_EQ(h2.request(NLO_REQ_PRINT_RESULTS), 0);
    EXPECT_TRUE(m2.tables.empty());
  }
}

TEST(NloTables, QuietOrNoNotesPrintNothing) {
  for (int which = 0; which < 2; ++which) {
    NloHarness h;
    NloRecordingManager m;
    tighten(h.options());
    // One iteration forces the limit status, which would otherwise write a note, so there is
    // something to suppress.
    h.options().max_iterations = 1;
    ASSERT_EQ(h.setup(nlo_rosenbrock(), true), 0);
    h.attach(m);
    name_final_tables(h.output());
    if (which == 0) h.output().quiet = 1;
    else h.output().request_flags = 1;
    h.results().cov_state->covariance_kind = NLO_COV_HESSIAN;
    // Counted after set-up, so lines written earlier do not affect the comparison.
    const size_t lines = h.log_lines().size();
    EXPECT_EQ(h.run(), NLO_STATUS_ITERATION_LIMIT);
    EXPECT_EQ(h.request(NLO_REQ_PRINT_RESULTS), 0);
    EXPECT_TRUE(m.messages.empty());
    // The log is compared only for the request flag. For the quiet case the test asks only that
    // the manager received nothing.
    if (which == 1) {
      EXPECT_EQ(h.log_lines().size(), lines);
    }
  }
}

const char* const kRunTables[] = {"ProblemDescription", "InputOptions", "ParameterEstimatesStart", "LinCon",
                                   "IterStart", "IterHist", "LinConDel", "IterStop", "ConvergenceStatus",
                                   "ParameterEstimatesResults", "LinConSol", "Lagrange", "ProjGrad"};
// Slots and names run in parallel: element i here is the slot that gets name i above. The name
// order is also the print order the tests expect.
const int kRunSlots[] = {NLO_TABLE_PROBLEM_DESCRIPTION, NLO_TABLE_INPUT_OPTIONS, NLO_TABLE_PARAMETER_ESTIMATES_START,
                         NLO_TABLE_LINCON, NLO_TABLE_ITER_START, NLO_TABLE_ITER_HIST, NLO_TABLE_LINCON_DEL,
                         NLO_TABLE_ITER_STOP, NLO_TABLE_CONVERGENCE_STATUS, NLO_TABLE_PARAMETER_ESTIMATES_RESULTS,
                         NLO_TABLE_LINCON_SOL, NLO_TABLE_LAGRANGE, NLO_TABLE_PROJ_GRAD};

// Rosenbrock under QUANEW with x1 + x2 <= 1.5 active at the solution and a
// bound that the start sits on and that leaves, so every run table has rows.
void constrained_rosenbrock(NloHarness& h, NloRecordingManager& m, int32_t interval) {
  NloOptions& o = h.options();
  o.technique = TECH_QUANEW;
  nlo_absgconv(o) = 1e-9;
  nlo_gconv(o) = 0;
  nlo_fconv(o) = 0;
  nlo_history_interval(o) = interval;
  h.rows = {{1, 1}, {-1, -1}};
  // Each row must be at least its constant, so (-1, -1) with -1.5 means x1 + x2 <= 1.5. The free
  // minimum (1, 1) sums to 2 and is cut off, while the start sums to -0.2 and is allowed. The
  // other row, x1 + x2 >= -5, is slack there.
  h.row_constants = {-5, -1.5};
  h.lower = {-1.2, -DBL_MAX};
  h.upper = {DBL_MAX, DBL_MAX};
  ASSERT_EQ(h.setup(nlo_rosenbrock(), true), 0);
  h.attach(m);
  h.output().print_level = 2;
  for (size_t i = 0; i < 13; ++i) h.output().table_names[kRunSlots[i]] = kRunTables[i];
}

TEST(NloRunTables, EveryNamedTableWithItsHistoryInterval) {
  std::vector<size_t> every_row;
  for (int32_t interval : {-1, 5}) {
    SCOPED_TRACE("interval " + std::to_string(interval));
    NloHarness h;
    // A fresh manager for each interval keeps the names of one run out of the comparison for the
    // next.
    NloRecordingManager m;
    constrained_rosenbrock(h, m, interval);
    EXPECT_GE(h.run(), 0);
    std::vector<std::string> want(std::begin(kRunTables), std::end(kRunTables));
    EXPECT_EQ(m.names(), want);
    for (const auto& t : m.tables) {
      EXPECT_EQ(t.template_name, "kuv.qrv." + t.name);
      EXPECT_TRUE(t.closed);
      EXPECT_FALSE(t.rows.empty()) << t.name;
    }
    const auto* hist = m.find("IterHist");
    ASSERT_NE(hist, nullptr);
    std::vector<int> iters;
    for (const auto& r : hist->rows) iters.push_back(std::stoi(r[0]));
    const int last = static_cast<int>(h.iteration().iterations_done);
    if (interval < 0) {
      ASSERT_EQ(iters.size(), static_cast<size_t>(last));
      // A negative interval prints each iteration, numbered from 1 without gaps.
      for (int i = 0; i < last; ++i) EXPECT_EQ(iters[static_cast<size_t>(i)], i + 1);
    } else {
      ASSERT_GT(last, 10);
      std::vector<int> expect = {1};
      // Iteration 1, the multiples of 5 below the last, and the last itself are expected. A run of
      // 13 iterations gives 1, 5, 10, 13, and a run of 15 lists 15 once, because the loop stops
      // short of it.
      for (int i = 5; i < last; i += 5) expect.push_back(i);
      expect.push_back(last);
      EXPECT_EQ(iters, expect);
    }
    const auto* status = m.find("ConvergenceStatus");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->rows[0][1], "0");
  }
}

TEST(NloRunTables, ARunWithoutAFeasiblePointReportsItsStatus) {
  NloHarness h;
  NloRecordingManager m;
  // The two equalities ask for x1 = 1 and x1 = 2 at once, so no feasible point exists. The status
  // table must still be printed.
  h.rows = {{1, 0}, {1, 0}};
  h.row_constants = {1, 2};
  h.equalities = 2;
  ASSERT_EQ(h.setup(nlo_rosenbrock(), true), 0);
  h.attach(m);
  h.output().table_names[NLO_TABLE_CONVERGENCE_STATUS] = "ConvergenceStatus";
  EXPECT_EQ(h.run(), NLO_STATUS_CONSTRAINTS);
  ASSERT_EQ(m.names(), (std::vector<std::string>{"ConvergenceStatus"}));
  EXPECT_EQ(m.tables[0].rows.at(0), (std::vector<std::string>{"The constraints cannot be satisfied.", "1"}));
}

TEST(NloRunTables, PrintOptionWithoutNames) {
  struct Case {
    int32_t option;
    std::vector<std::string> tables;
  };
  // Each level adds to the one before it. The unset value prints nothing, the same as level 0.
  const Case cases[] = {
      {NLO_NO_VALUE_OPTION, {}},
      {0, {}},
      {1, {"IterStop", "ConvergenceStatus"}},
      {2, {"ProblemDescription", "ParameterEstimatesStart", "IterStop", "ConvergenceStatus", "ParameterEstimatesResults"}},
      {3, {"ProblemDescription", "ParameterEstimatesStart", "IterStart", "IterHist", "IterStop", "ConvergenceStatus",
           "ParameterEstimatesResults"}},
      {4, std::vector<std::string>(std::begin(kRunTables), std::end(kRunTables))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("print option " + std::to_string(c.option));
    NloHarness h;
    NloRecordingManager m;
    constrained_rosenbrock(h, m, -1);
    // The helper filled these slots, and they are cleared so that the print option alone decides
    // what is printed.
    for (const char*& name : h.output().table_names) name = nullptr;
    h.options().print_option = c.option;
    nlo_print_flags(h.options()) = NLO_PRINT_HISTPARMS;
    EXPECT_GE(h.run(), 0);
    EXPECT_EQ(m.names(), c.tables);
    // The lookup returns null for levels that do not print the table, so the column check applies
    // only where it exists.
    if (const auto* pe = m.find("ParameterEstimatesResults")) {
      EXPECT_EQ(pe->columns, (std::vector<std::string>{"N", "Parameter", "Estimate"}));
    }
    if (const auto* hist = m.find("IterHist")) {
      EXPECT_EQ(hist->columns.size(), 11u);
    }
  }
}

}  // namespace
