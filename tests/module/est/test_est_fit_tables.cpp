// The ConvergenceStatus table and the FitSummary fact list as a recording
// fake manager receives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "abi/host_objects.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "host/host_vectors.h"
#include "host_test_step.h"
#include "recording_manager.h"

namespace {

using Lines = std::vector<std::string>;

// A match may start and stop anywhere in a recorded line, so callers pass just the attributes they
// check. An empty list gives false.
bool has_line(const Lines& lines, const std::string& fragment) {
  for (const std::string& l : lines)
    if (l.find(fragment) != std::string::npos) return true;
  return false;
}

// One model setup and the fact labels it must yield, in order. The dimension has an effect only
// for MODEL_MNP, because summary() passes no simulator state for the other types.
struct SummaryCase {
  const char* name;
  int32_t type;
  int32_t draw_kind;
  uint8_t randinit;
  int32_t dimension;  // of a probit simulator
  Lines labels;       // of the facts after the first
};

class EstFitTables : public HostStepTest {
 protected:
  // The recorder is reached through a shared reference, so lines left by an earlier test have to
  // be cleared before each one.
  void SetUp() override {
    HostStepTest::SetUp();
    recording_manager().reset();
  }
  RecordingManager& rec = recording_manager();

  // Runs the fit summary of a model of the case's kind; the fact lines.
  Lines summary(const SummaryCase& c, int32_t technique) {
    Lines facts;
    // The records are locals of the step body and are gone when it ends. The facts are therefore
    // taken from the recorder afterwards, and the step's return code is not looked at.
    step([&] {
      char response[] = "choice";
      TextBuffer name{6, 6, response};
      GhkState ghk{};
      ghk.dim = c.dimension;
      ModelState ms{};
      ms.eval_model_type = c.type;
      ms.response_names = &name;
      ms.loglik = -100.5;
      ms.iterations = 4;
      ms.seed = 77;
      ms.n_draws = 200;
      ms.halton_start = 11;
      // A null state for every type but the probit keeps the simulator out of the other models'
      // summaries.
      ms.ghk_state = c.type == MODEL_MNP ? &ghk : nullptr;
      ModelFlags mf{};
      mf.randinit = c.randinit;
      ModelOptions mo{};
      mo.technique = technique;
      mo.draw_kind = c.draw_kind;
      FitStats fit{};
      fit.choice_sets = 300;
      double measures[10] = {};  // the GoodnessOfFit table after the facts
      fit.measures = measures;
      ProcContext ctx{};
      ctx.manager = recording_manager().manager();
      ctx.mstate = &ms;
      ctx.mflags = &mf;
      ctx.mopts = &mo;
      ctx.fit = &fit;
      est_print_fit_summary(&ctx, 1);
    });
    // Searching backwards from position 0 can match only at the start of a line, so this is a
    // prefix test. It drops the table calls around the facts, such as the closing "table 299".
    for (const std::string& l : recording_manager().lines)
      if (l.rfind("table 164", 0) == 0) facts.push_back(l);
    return facts;
  }
};

// The row carries the reason and status; an open optimisation group is
// closed before the table, and a failed message ends the step with its
// status (the row emit is not checked).
TEST_F(EstFitTables, ConvergenceStatus) {
  // One run of the table with at most one failing manager call; a fail_id of 0 lets every call
  // succeed.
  struct Case {
    const char* name;
    bool group;
    int32_t fail_id;
    int32_t code;  // that ends the step, or 0
    bool row;
  };
  // The row flag follows the order of the calls: a failure up to the publish comes before any row
  // is recorded, while a failed release comes after it, so that case expects both the row and -7.
  const Case cases[] = {
      {"no group", false, 0, 0, true},
      {"open group", true, 0, 0, true},
      {"create fails", false, hostm_create, -7, false},
      {"column fails", false, hostm_column_add, -7, false},
      {"publish fails", false, hostm_publish, -7, false},
      {"row emit fails", false, hostm_row_emit, 0, false},
      {"release fails", false, hostm_release, -7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec.reset();
    rec.fail_id = c.fail_id;
    // The context lives outside the step body so that optim_group can still be read after a
    // failure has ended the step.
    ProcContext ctx{};
    const int32_t code = step([&] {
      ctx.manager = rec.manager();
      ctx.optim_group = c.group ? rec.group() : nullptr;
      est_print_convergence_status(&ctx, host_str_from_text("Converged.", -1), 2);
    });
    // A body that returns without ending the step gets the runner's 1012.
    EXPECT_EQ(code, c.code != 0 ? c.code : 1012) << log;
    EXPECT_EQ(ctx.optim_group, nullptr);
    // Reading the front of an empty vector is undefined, so an empty record has to stop the test
    // here.
    ASSERT_FALSE(rec.lines.empty());
    // The comparison works both ways: with a group the close must come first, and without one the
    // first line must be something else.
    EXPECT_EQ(rec.lines.front() == "group close", c.group);
    EXPECT_EQ(has_line(rec.lines, "row Converged. 2"), c.row);
    // A failing call can end the step before these attributes are set, so they are checked only on
    // full runs.
    if (c.fail_id == 0) {
      EXPECT_TRUE(has_line(rec.lines, "138=ConvergenceStatus"));
      EXPECT_TRUE(has_line(rec.lines, "296=Convergence Status"));
      EXPECT_TRUE(has_line(rec.lines, "339=kuv.qrv.ConvergenceStatus"));
      EXPECT_EQ(rec.lines.back().rfind("manager 428", 0), 0u);
    }
  }
}


// Cuts the text between "296=" and the nearer of the two value attributes. An absent attribute
// gives npos, the largest size_t, so min picks the one present. In "table 164 296=Dependent
// Variable 374=choice" the mark is at 10 and " 374=" at 32, which leaves 32 - 10 - 4 = 18
// characters. The fact must contain "296=".
std::string label_of(const std::string& fact) {
  const size_t at = fact.find("296=");
  const size_t end = fact.find(" 287=", at);
  const size_t end2 = fact.find(" 374=", at);
  return fact.substr(at + 4, std::min(end, end2) - at - 4);
}

TEST_F(EstFitTables, FitSummaryFactsByModel) {
  const Lines common = {"Number of Cases", "Number of Observations", "Log Likelihood"};
  const Lines after = {"Maximum Absolute Projected Gradient", "Number of Iterations", "Optimization Method", "AIC",
                       "Schwarz Criterion"};
  // Joins the lists in the order the facts are emitted: common, middle, after, tail. The
  // pseudo-random mixed logit thus expects 3 + 1 + 5 + 2 = 11 labels.
  auto facts = [&](const Lines& middle, const Lines& tail) {
    Lines all = common;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), after.begin(), after.end());
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const Lines null_ll = {"Log Likelihood (LogL(0))"};
  const SummaryCase cases[] = {
      {"CL", MODEL_CL, 1, 0, 0, facts(null_ll, {})},
      {"CL with RANDINIT", MODEL_CL, 1, 1, 0, facts(null_ll, {"Random Number Seed"})},
      {"HEV: no null log-likelihood", MODEL_HEV, 1, 0, 0, facts({}, {})},
      {"MXL pseudo-random", MODEL_MXL, 1, 0, 0, facts(null_ll, {"Random Number Seed", "Number of Draws"})},
      {"MXL Halton", MODEL_MXL, 2, 0, 0, facts(null_ll, {"Number of Draws", "Halton Starting Index"})},
      {"MNP two alternatives", MODEL_MNP, 1, 0, 1, facts(null_ll, {"Number of Draws"})},
      {"MNP three alternatives", MODEL_MNP, 1, 0, 2, facts(null_ll, {"Random Number Seed", "Number of Draws"})},
  };
  for (const SummaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    recording_manager().reset();
    const Lines lines = summary(c, 3);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "table 164 296=Dependent Variable 374=choice 272=6");
    Lines labels;
    // Starts at 1 because the dependent variable's fact was compared whole just above.
    for (size_t i = 1; i < lines.size(); ++i) labels.push_back(label_of(lines[i]));
    EXPECT_EQ(labels, c.labels);
  }
  // The recorder is reset for each case, so these checks see the lines of the last one, the probit
  // with three alternatives. The numbers are those summary() puts in the records.
  EXPECT_TRUE(has_line(recording_manager().lines, "manager 147 143=ytb 146=factoid"));
  EXPECT_TRUE(has_line(recording_manager().lines, "339=kuv.qrv.FitSummary"));
  EXPECT_TRUE(has_line(recording_manager().lines, "296=Number of Cases 287=300 272=10 270=0"));
  EXPECT_TRUE(has_line(recording_manager().lines, "296=Log Likelihood 287=-100.5 272=10 270=98"));
  EXPECT_TRUE(has_line(recording_manager().lines, "296=Number of Iterations 287=4"));
}

TEST_F(EstFitTables, FitSummaryTechniqueNames) {
  const std::pair<int32_t, const char*> cases[] = {
      {1, "Newton-Raphson"},  {2, "Trust Region"},  {3, "Newton-Raphson"},        {4, "Newton-Raphson with Ridging"},
      {5, "Newton-Raphson Line Search"}, {6, "Newton-Raphson"}, {9, "Double Dogleg"}, {10, "Quasi-Newton"},
      {11, "Dual Quasi-Newton"}, {12, "Hybrid Quasi-Newton"}, {13, "Conjugate Gradient"},
      {14, "Nelder-Mead Simplex"}, {15, "Nelder-Mead Simplex (Second Version)"}, {16, "Newton-Raphson"},
  };
  // The labels stay empty because summary() does not read them.
  const SummaryCase cl = {"CL", MODEL_CL, 1, 0, 0, {}};
  for (const auto& [code, text] : cases) {
    SCOPED_TRACE(code);
    recording_manager().reset();
    summary(cl, code);
    // The trailing " 272=15" pins the end of the name; without it "Newton-Raphson" would also
    // match "Newton-Raphson with Ridging".
    EXPECT_TRUE(has_line(recording_manager().lines, std::string("296=Optimization Method 287=") + text + " 272=15"));
  }
}

// A failed fact ends the summary: no later fact, the list still closed.
TEST_F(EstFitTables, FitSummaryFailedFact) {
  recording_manager().reset();
  recording_manager().fail_id = hostm_add_fact;
  EXPECT_TRUE(summary({"CL", MODEL_CL, 1, 0, 0, {}}, 3).empty());
  EXPECT_EQ(recording_manager().lines.back(), "table 299");
}

}  // namespace
