// The step runner: codes, the step-end signal and the exit status.
#include <gtest/gtest.h>

#include <vector>

#include "env/host_system.h"
#include "host/host_vectors.h"
#include "host/module_globals.h"
#include "step/step_runner.h"

namespace {

TEST(ExitStatus, Table) {
  struct Case {
    std::vector<StepResult> steps;
    int status;
  };
  // An ERROR makes the run fail whatever the code; a WARNING alone leaves
  // a clean code clean.
  const Case cases[] = {
      {{{0}}, 0},          {{{0}, {4}}, 1},       {{{1}}, 1},          {{{0}, {112}}, 2},
      {{{4}, {1012}}, 2},  {{{-2147450879}}, 2},  {{{0}, {0}, {3}}, 1}, {{}, 0},
      {{{0, true}}, 2},    {{{4, true}}, 2},      {{{0}, {1, true}}, 2}, {{{130, true}}, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(exit_status_for(c.steps), c.status);
}

int ends_with_108() { return host_step_end(108, 0); }
int returns_without_ending() { return 0; }
int ends_with_zero_then_returns() {
  if (host_step_end(0, 0) != 0) return 1;  // code 0 comes back
  return 0;
}

TEST(StepRunner, CodesOfOneStep) {
  mcn_main(host_system().env(), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_one_step(&ends_with_108, 1), 108);
  EXPECT_EQ(run_one_step(&returns_without_ending, 2), 1012);
  EXPECT_EQ(run_one_step(&ends_with_zero_then_returns, 3), 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ERROR: Step 1 ended with code 108."), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR: Step 2 ended with code 1012."), std::string::npos) << log;
  EXPECT_NE(log.find("NOTE: Step 3 ended with code 0."), std::string::npos) << log;
}

int ends_with_4() { return host_step_end(4, 0); }
int logs_an_error_and_ends_with_zero() {
  host_log_printf("ERROR: the module found a fault it went past.");
  return host_step_end(0, 0);
}

// A WARNING line ends a step with a code from 1 to 4 only when it logged no
// ERROR; an ERROR makes the end line an ERROR whatever the code.
TEST(StepRunner, EndLineFollowsTheErrorsOfTheStep) {
  mcn_main(host_system().env(), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_one_step(&ends_with_4, 1), 4);
  EXPECT_FALSE(host_system().step_records().back().logged_error);
  EXPECT_EQ(run_one_step(&logs_an_error_and_ends_with_zero, 2), 0);
  EXPECT_TRUE(host_system().step_records().back().logged_error);
  EXPECT_EQ(run_one_step(&ends_with_zero_then_returns, 3), 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("WARNING: Step 1 ended with code 4."), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR: Step 2 ended with code 0."), std::string::npos) << log;
  EXPECT_NE(log.find("NOTE: Step 3 ended with code 0."), std::string::npos) << log;
}

TEST(StepRunner, ThunkMarksItsVectorOnly) {
  HostSystem& hs = host_system();
  mcn_main(hs.env(), nullptr);
  hs.clear_vector_used();
  hs.begin_step();
  EXPECT_EQ(host_step_end(0, 0), 0);
  for (int v = 0; v < kHostVectorCount; ++v) EXPECT_EQ(hs.vector_used()[v], v == 39 ? 1 : 0) << v;
}

}  // namespace
