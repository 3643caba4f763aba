// The end of a step: hooks of the modules loaded in it, clean-ups newest
// first, and nothing left live, whichever way the step ended.
#include <cstring>
#include <stdexcept>
#include <vector>

#include "abi/host_types.h"
#include "env/calldesc.h"
#include "env/module_registry.h"
#include "host/host_task.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host_test_step.h"
#include "step/step_scope.h"

namespace {

// Runs small lambdas as whole steps and checks what the end of a step leaves behind. Each lambda
// plays the procedure: it takes memory, descriptors, modules or clean-ups and then ends the step,
// returns or throws. The test reads the resulting code, the log and the live counts afterwards.
// This counter is shared by both hooks and outlives a test, so a test that checks it sets it to
// zero first.
int hook_calls = 0;
void optimiser_hook() { ++hook_calls; }
// Calls for a step end while the step is already ending. The 5 must not replace the code the step
// was ended with.
void ending_hook() {
  ++hook_calls;
  host_step_end(5, 0);
}
int fake_entry() { return 0; }

class StepScope : public HostStepTest {};

TEST_F(StepScope, StepEndFreesEverythingAndRunsTheHookOnce) {
  host_register_module_fn("zyrqrv", &mcn_main);
  host_register_module_fn("zyrnlobr", &fake_entry, &optimiser_hook);
  hook_calls = 0;
  std::vector<int> order;
  int32_t code = step([&] {
    step_add_cleanup([&] { order.push_back(1); });
    // Taken out again by its id before the step ends, so 99 must not turn up in order.
    uint64_t gone = step_add_cleanup([&] { order.push_back(99); });
    step_add_cleanup([&] {
      order.push_back(2);
      host_step_end(7, 0);  // ending again keeps the first code
    });
    step_remove_cleanup(gone);
    EXPECT_NE(rt_alloc(host_env->task_allocator, 40, kHostAllocZeroed), nullptr);
    EXPECT_NE(rt_alloc(host_env->proc_allocator, 80, kHostAllocWork), nullptr);
    HostAllocator* pool = host_pool_create(nullptr, 1024, 0);
    ASSERT_NE(pool, nullptr);
    EXPECT_NE(rt_alloc(pool, 16, kHostAllocPlain), nullptr);
    HostCallDesc* desc = nullptr;
    EXPECT_EQ(host_calldesc_make(reinterpret_cast<void*>(&fake_entry), &desc, host_current_task_handle(),
                                 host_module_ref),
              0);
    HostModule* m1 = nullptr;
    HostModule* m2 = nullptr;
    EXPECT_EQ(host_module_load(&m1, "zyrnlobr", 3, 1, 0, 1), 0);
    // The second load of a name within a step gives back the same module, which is why the hook
    // count at the end is 1 and not 2.
    EXPECT_EQ(host_module_load(&m2, "zyrnlobr", 3, 1, 0, 1), 0);
    EXPECT_EQ(m1, m2);
    ASSERT_NE(m1, nullptr);
    EXPECT_EQ(m1->vector_table, host_env->vector_table);
    void* entry = nullptr;
    EXPECT_EQ(host_module_entry(m1, &entry), 0);
    EXPECT_EQ(entry, reinterpret_cast<void*>(&fake_entry));
    host_str_from_text("Parameter", -1);
    HostLiveCounts live = hs.live_counts();
    // The three blocks are the 40 bytes of the task, the 80 of the procedure and the 16 from the
    // pool; the pool and the descriptor have counts of their own.
    EXPECT_EQ(live.blocks, 3);
    EXPECT_EQ(live.pools, 1);
    EXPECT_EQ(live.descriptors, 1);
    host_step_end(1012, 0);
    ADD_FAILURE() << "host_step_end(1012) came back";
  });
  EXPECT_EQ(code, 1012);
  EXPECT_EQ(hook_calls, 1);
  // The clean-up added last runs first. That it calls host_step_end itself does not keep the older
  // one from running.
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  HostLiveCounts live = hs.live_counts();
  EXPECT_EQ(live.blocks, 0);
  EXPECT_EQ(live.pools, 0);
  EXPECT_EQ(live.descriptors, 0);
  EXPECT_EQ(live.strings, 0);
  EXPECT_EQ(live.modules, 0);
  EXPECT_TRUE(logged("ERROR: [129/9002] Step 1 ended with code 1012.")) << log;

  // The next step starts clean and ends 0; the module was not loaded in it.
  EXPECT_EQ(step([] { host_step_end(0, 0); }), 0);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_TRUE(logged("NOTE: [129/9000] Step 1 ended with code 0.")) << log;
}

TEST_F(StepScope, WaysAStepEnds) {
  EXPECT_EQ(step([] { EXPECT_EQ(host_step_end(0, 0), 0); }), 0);
  // A body that only returns and one that throws both give 1012, so the log line is what tells the
  // two apart.
  EXPECT_EQ(step([] {}), 1012);
  EXPECT_TRUE(logged("ERROR: [129/9003] The procedure returned without ending its step.")) << log;
  EXPECT_EQ(step([] { throw std::runtime_error("disk on fire"); }), 1012);
  EXPECT_TRUE(logged("ERROR: [129/9004] disk on fire")) << log;
  EXPECT_EQ(step([] { host_step_end(3, 0); }), 3);
  EXPECT_TRUE(logged("WARNING: [129/9001] Step 1 ended with code 3.")) << log;
}

// A failure in the end of the step (a clean-up that cannot write a member)
// replaces a warning code; among failures, and after a warning, the first
// code stays.
TEST_F(StepScope, FailureAtTheEndOutranksAWarning) {
  struct Case {
    // The code given by the body, the one a clean-up gives while the step is ending, and the one
    // the step must report.
    int32_t first, later, code;
  };
  // 1020 replaces the warning 4, and so does -3 the warning 1, since a negative code counts as a
  // failure. A later warning changes nothing: 4 then 3 stays 4.
  const Case cases[] = {{4, 1020, 1020}, {1, -3, -3}, {4, 3, 4}, {1012, 1020, 1012}, {1020, 4, 1020}};
  for (const Case& c : cases) {
    const int32_t later = c.later;
    EXPECT_EQ(step([first = c.first, later] {
                step_add_cleanup([later] { host_step_end(later, 0); });
                host_step_end(first, 0);
              }),
              c.code)
        << c.first << " then " << c.later;
  }
}

TEST_F(StepScope, HookThatEndsTheStepKeepsTheCode) {
  host_register_module_fn("zyrending", &fake_entry, &ending_hook);
  hook_calls = 0;
  int32_t code = step([] {
    HostModule* m = nullptr;
    host_module_load(&m, "zyrending", 3, 1, 0, 1);
    host_step_end(1012, 0);
  });
  EXPECT_EQ(code, 1012);
  EXPECT_EQ(hook_calls, 1);
}

TEST_F(StepScope, CallDescriptors) {
  int32_t code = step([] {
    HostCallDesc* d = nullptr;
    void* fn = reinterpret_cast<void*>(&fake_entry);
    EXPECT_NE(host_calldesc_make(nullptr, &d, host_current_task_handle(), host_module_ref), 0);
    // The address of a local variable is neither the current task handle nor the module reference,
    // so it serves as the wrong value for both.
    int other_task = 0;
    EXPECT_NE(host_calldesc_make(fn, &d, &other_task, host_module_ref), 0);
    EXPECT_NE(host_calldesc_make(fn, &d, host_current_task_handle(), &other_task), 0);
    ASSERT_EQ(host_calldesc_make(fn, &d, host_current_task_handle(), host_module_ref), 0);
    EXPECT_EQ(host_calldesc_call<int()>(d), 0);
    host_calldesc_free(d);
    host_calldesc_free(d);  // not live any more
  });
  // The body returns without ending its step, hence 1012 although its calls went as expected.
  EXPECT_EQ(code, 1012);
  EXPECT_TRUE(logged("[129/9014]")) << log;
}

}  // namespace
