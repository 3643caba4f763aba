// The optimisation module loaded the way the procedure loads it: through the
// host's registry, with the module record as the bridge's host link, and
// ended by the step-end hook when its owner does not end it.
#include <gtest/gtest.h>

#include <cstring>

#include "../hostsys/host_test_step.h"
#include "abi/nlo_records.h"
#include "abi/stmt_record.h"
#include "env/host_entries_impl.h"
#include "env/module_registry.h"
#include "nlo_entry.h"

namespace {

class NloRegistry : public HostStepTest {
 protected:
  void SetUp() override {
    HostStepTest::SetUp();
    host_register_module_fn("zyrnlobr", &nlo_entry, &nlo_step_end_hook);
  }
};

// Load, entry and fill as the model set-up does.
NloBridge* load(NloBridge& b) {
  HostModule* module = nullptr;
  EXPECT_EQ(host_impl::host_module_load(&module, "zyrnlobr", 3, 1, 0, 1), 0);
  b.module = module;
  void* entry = nullptr;
  EXPECT_EQ(host_impl::host_module_entry(module, &entry), 0);
  int32_t word = 0;
  EXPECT_EQ(reinterpret_cast<NloEntry>(entry)(&b, &word), 0);
  return &b;
}

TEST_F(NloRegistry, LoadedThroughTheRegistryAndEndedByTheHook) {
  NloBridge b{};
  int32_t code = step([&] {
    load(b);
    ASSERT_NE(b.ops, nullptr);
    ASSERT_NE(b.options, nullptr);
    EXPECT_EQ(b.options->block_kind, 1);
    for (void* p : b.ops->unused_5_9) EXPECT_EQ(p, nullptr);
    // A note reaches the host's log through the module record.
    NloOptions block = *b.options;
    StmtRecord stmt{};
    std::memset(stmt.keyword, ' ', sizeof stmt.keyword);
    std::memcpy(stmt.keyword, "NEST", 4);
    OptionSlot slots[81] = {};
    stmt.slots = slots;
    EXPECT_NE(b.ops->bridge_apply_options(&b, &block, &stmt), 0);
    host_impl::host_step_end(0, 0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(logged("NOTE: The optimizer was handed a NEST statement in place of NLOPTIONS")) << log;
  // The step end terminated the bridge its owner left live.
  EXPECT_EQ(b.options, nullptr);
  EXPECT_EQ(nlo_live_bridge_count(), 0);
}

TEST_F(NloRegistry, HundredLoadTerminateCycles) {
  int32_t code = step([&] {
    for (int i = 0; i < 100; ++i) {
      NloBridge b{};
      load(b);
      b.ops->bridge_terminate(&b);
      b.ops->bridge_terminate(&b);
    }
    host_impl::host_step_end(0, 0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(nlo_live_bridge_count(), 0);
}

}  // namespace
