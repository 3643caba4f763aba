// The step driver over scripted statements and fake models: the status
// rules across statements and BY groups, the set-up failure path, the seed
// carried from statement to statement and group to group, the prediction
// file's life, and the step's failures of memory and files.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "driver_harness.h"
#include "host_test_step.h"
#include "proc/proc_main.h"

namespace {

// Runs proc_main inside a host step against fake host entries and fake models, then compares the
// step's end code with the calls the fakes noted. A test fills driver_script() with the
// statements, the number of BY groups and the result of chosen models, calls run(), and reads the
// outcome through rec(). In the noted calls "M2.1 seed=22" is the second MODEL of group 2 started
// with seed 22, and "O2.0" is that group's first OUTPUT. The script has to be in place before
// run(), and the table tests install the fakes anew for each case because the expected calls are
// those of a single run.
class ProcDriverTest : public HostStepTest {
 protected:
  void SetUp() override {
    HostStepTest::SetUp();
    // Macro values outlive a single step here, so a SYSRANEND left from before would satisfy the
    // seed test without the driver having set it.
    hs.macros().clear();
    driver_install_host_fakes();
    driver_script() = DriverScript{};
  }
  void TearDown() override { driver_restore_host_fakes(); }

  int32_t run() {
    return step([] { proc_main(); });
  }

  const DriverRecord& rec() { return driver_record(); }
};

// Sets no random state, so a model that fails this way tests the status rules alone.
FakeModel fails(int32_t status) {
  FakeModel m;
  m.status = status;
  return m;
}

// The seed is passed on only if the status lets the walk continue: draws(99, 1012) leaves the
// earlier seed in force.
FakeModel draws(int32_t rand_state, int32_t status = 0) {
  FakeModel m;
  m.rand_state = rand_state;
  m.status = status;
  return m;
}

using ModelPlan = std::map<std::pair<int32_t, int32_t>, FakeModel>;

// The key of a model is {group, MODEL within the group}, the group counted from 1 and the MODEL
// from 0, so {2, 0} is the first MODEL of group 2. Models without an entry succeed.
DriverScript plan(std::vector<std::string> statements, int32_t groups = 1, ModelPlan models = {},
                  int32_t setup_status = 0, bool bridge = false) {
  DriverScript s;
  s.statements = std::move(statements);
  s.groups = groups;
  s.models = std::move(models);
  s.setup_status = setup_status;
  s.bridge = bridge;
  return s;
}

// The calls are compared in full and in order, so a call too many fails a case just as a missing
// one does.
struct StatusCase {
  const char* name;
  DriverScript script;
  int32_t code;
  std::vector<std::string> calls;
  int32_t terminates;
};

// A lone MODEL failing with 1 gives 112 and later groups still run; with two MODELs of which one
// succeeds, the same failure gives 4, unless the failing one feeds an OUTPUT, which gives 112
// again. Status 1012 ends the walk of its group and stays the step's code even when the next group
// succeeds.
TEST_F(ProcDriverTest, StatusRulesAcrossStatementsAndGroups) {
  const std::vector<StatusCase> cases = {
      {"set-up status 4 with a bridge",
       plan({"MODEL"}, 1, {}, 4, true),
       4,
       {"setup", "terminate"},
       1},
      {"set-up status 4 without a bridge", plan({"MODEL"}, 1, {}, 4), 4, {"setup"}, 0},
      {"sole MODEL fails with 1 in group 2 of 3",
       plan({"MODEL"}, 3, {{{2, 0}, fails(1)}}),
       112,
       {"setup", "G1", "M1.0 seed=0", "G2", "M2.0 seed=0", "G3", "M3.0 seed=0"},
       0},
      {"MODEL 1012 stops its group; the next group walks afresh",
       plan({"MODEL", "OUTPUT"}, 2, {{{1, 0}, fails(1012)}}),
       1012,
       {"setup", "G1", "M1.0 seed=0 output", "close predictions", "G2", "M2.0 seed=0 output", "O2.0 file=open",
        "close predictions"},
       0},
      {"two MODELs failing 1 then 0",
       plan({"MODEL", "MODEL"}, 1, {{{1, 0}, fails(1)}}),
       4,
       {"setup", "G1", "M1.0 seed=0", "M1.1 seed=0"},
       0},
      {"everything succeeds, the bridge ended once",
       plan({"MODEL", "NEST", "OUTPUT", "MODEL", "OUTPUT"}, 1, {}, 0, true),
       0,
       {"setup", "G1", "M1.0 seed=0 output", "O1.0 file=open", "M1.1 seed=0 output", "close predictions",
        "O1.1 file=open", "close predictions", "terminate"},
       1},
      {"MODEL 0, MODEL 1, OUTPUT: 112 by the output rule",
       plan({"MODEL", "MODEL", "OUTPUT"}, 1, {{{1, 1}, fails(1)}}),
       112,
       {"setup", "G1", "M1.0 seed=0", "M1.1 seed=0 output", "O1.0 file=open", "close predictions"},
       0},
      {"after 1012 in group 1 a MODEL failing with 1 stops group 2",
       plan({"MODEL", "MODEL"}, 2, {{{1, 0}, fails(1012)}, {{2, 0}, fails(1)}}),
       1012,
       {"setup", "G1", "M1.0 seed=0", "G2", "M2.0 seed=0"},
       0},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    driver_install_host_fakes();
    driver_script() = c.script;
    EXPECT_EQ(run(), c.code);
    EXPECT_EQ(rec().calls, c.calls);
    EXPECT_EQ(rec().terminate_calls, c.terminates);
  }
}

// The chain runs 0, 11, 22 through group 1; M2.0 makes no state, so M2.1 gets 22 as well; its 33
// starts group 3, whose first model leaves 55. M3.1 stops with 1012, so its 99 is dropped and
// SYSRANEND ends as 55.
TEST_F(ProcDriverTest, SeedCarriedAcrossStatementsAndGroups) {
  DriverScript& s = driver_script();
  s.statements = {"MODEL", "OUTPUT", "MODEL"};
  s.groups = 3;
  s.models = {{{1, 0}, draws(11)}, {{1, 1}, draws(22)},
              // a first model that fails before its state exists carries the seed on
              {{2, 0}, [] {
                 FakeModel m = fails(1);
                 m.makes_state = false;
                 return m;
               }()},
              {{2, 1}, draws(33)},
              // a model that stops the walk leaves the seed as it was
              {{3, 0}, draws(55)}, {{3, 1}, draws(99, 1012)}};
  EXPECT_EQ(run(), 1012);
  EXPECT_EQ(rec().calls,
            (std::vector<std::string>{"setup", "G1", "M1.0 seed=0 output", "O1.0 file=open", "M1.1 seed=11",
                                      "close predictions", "G2", "M2.0 seed=22 output", "O2.0 file=open",
                                      "M2.1 seed=22", "close predictions", "G3", "M3.0 seed=33 output", "O3.0 file=open",
                                      "M3.1 seed=55", "close predictions"}));
  // Checked before the lookup below, since indexing a map with a missing key would add the entry.
  ASSERT_EQ(hs.macros().count("SYSRANEND"), 1u);
  EXPECT_EQ(hs.macros()["SYSRANEND"], 55);
  ASSERT_FALSE(hs.step_records().empty());
  EXPECT_EQ(hs.step_records().back().macros.at("SYSRANEND"), 55);
}

TEST_F(ProcDriverTest, PredictionFileClosedAtEveryGroupEnd) {
  DriverScript& s = driver_script();
  s.statements = {"MODEL", "OUTPUT", "OUTPUT", "MODEL", "OUTPUT"};
  s.groups = 2;
  // Group 2 therefore closes twice in a row: first the file of M2.0, replaced by that of M2.1,
  // then the file of M2.1 itself at the group's end. Its third OUTPUT does not run.
  s.models = {{{2, 1}, fails(1012)}};  // stops its walk with its file open
  EXPECT_EQ(run(), 1012);
  EXPECT_EQ(rec().calls,
            (std::vector<std::string>{"setup", "G1", "M1.0 seed=0 output", "O1.0 file=open", "O1.1 file=open",
                                      "M1.1 seed=0 output", "close predictions", "O1.2 file=open",
                                      "close predictions", "G2", "M2.0 seed=0 output", "O2.0 file=open",
                                      "O2.1 file=open", "M2.1 seed=0 output", "close predictions",
                                      "close predictions"}));
  EXPECT_EQ(rec().open_at_group_end, 0);
  EXPECT_EQ(rec().open_predictions, 0);
}

TEST_F(ProcDriverTest, StepFailuresOfMemoryAndFiles) {
  struct FailCase {
    const char* name;
    // Each entry names a host call and which of its calls fails, counted from 1.
    std::vector<FailSpec> fails;
    int32_t scratch_close_result;
    int32_t prediction_close_result;
    int32_t code;
  };
  const std::vector<FailCase> cases = {
      {"BY-group pool", {{"host_pool_create", 1}}, 0, 0, 1016},
      {"scratch file close", {}, -5, 0, 1020},
      {"prediction file close", {}, 0, -5, 1020},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    driver_install_host_fakes();
    DriverScript& s = driver_script();
    // Assigns through the reference, so s still names the script the fakes read, now without the
    // settings of the case before.
    s = DriverScript{};
    s.statements = {"MODEL", "OUTPUT"};
    s.bridge = true;
    s.scratch_file = true;
    s.scratch_close_result = c.scratch_close_result;
    s.prediction_close_result = c.prediction_close_result;
    // Assigned in every case, because an empty list has to clear the pool failure of the first
    // one.
    hs.settings().fails = c.fails;
    EXPECT_EQ(run(), c.code);
    // The bridge is ended exactly once on these failure paths too.
    EXPECT_EQ(rec().terminate_calls, 1);
  }
}

// The first allocation is the task record, so the step ends before even the set-up is called.
TEST_F(ProcDriverTest, TaskRecordWithoutMemoryEndsWith1016) {
  hs.settings().fails = {{"alloc", 1}};
  EXPECT_EQ(run(), 1016);
  EXPECT_TRUE(logged("[688/2006]")) << log;
  EXPECT_TRUE(logged("400 bytes")) << log;
  EXPECT_TRUE(rec().calls.empty());
}

// The exact code is left open; what counts is that it is negative and maps to exit status 2.
TEST_F(ProcDriverTest, ObjectSystemRefusedGivesANegativeCode) {
  hs.settings().fails = {{"host_objsys_create", 1}};
  int32_t code = run();
  EXPECT_LT(code, 0);
  EXPECT_EQ(exit_status_for({{code}}), 2);
  EXPECT_TRUE(rec().calls.empty());
}

}  // namespace
