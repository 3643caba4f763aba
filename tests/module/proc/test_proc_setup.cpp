// The real parse and set-up driver inside a host step: every allocation of
// the step's start and set-up fails in turn, and the records the driver
// allocates itself end the step with 1016.
#include <gtest/gtest.h>

#include <string>

#include "abi/parse_records.h"
#include "host_test_step.h"
#include "model/model_records.h"
#include "proc/proc_context.h"
#include "proc/proc_main.h"

namespace {

class ProcSetupTest : public HostStepTest {
 protected:
  int32_t run_script(const std::string& text) {
    return step([this, text] {
      hs.step().text = text;
      proc_main();
    });
  }
};

std::string script() { return "qrv data='" QRV_PROC_FIXTURES "/trips.csv';\n  model y = x;\n"; }

std::string size_message(size_t size) { return "[688/2006] Out of memory: a block of " + std::to_string(size) + " bytes"; }

// Each allocation the step makes fails once: the step ends, never with 0,
// and the records of the driver end it with 1016 after naming their size.
TEST_F(ProcSetupTest, EveryAllocationFailureEndsTheStep) {
  bool task_record = false, options = false, run_state = false;
  for (int64_t n = 1; n < 200; ++n) {
    SCOPED_TRACE(n);
    hs.settings().fails = {{"alloc", n}};
    int32_t code = run_script(script());
    EXPECT_NE(code, 0);
    if (hs.step().fail_calls["alloc"] < n) break;  // the step made fewer allocations
    if (!logged("[688/2006]")) continue;
    EXPECT_EQ(code, 1016) << log;
    task_record |= logged(size_message(sizeof(ProcTaskRecord)));
    options |= logged(size_message(sizeof(ModelOptions)));
    run_state |= logged(size_message(sizeof(RunState)));
  }
  EXPECT_TRUE(task_record);
  EXPECT_TRUE(options);
  EXPECT_TRUE(run_state);
}

}  // namespace
