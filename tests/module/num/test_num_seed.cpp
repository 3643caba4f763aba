// Seed set-up against the host's fixed clock and macro table, with every
// macro set recorded on its way to the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_vectors.h"
#include "host_test_step.h"
#include "num/num_seed.h"

namespace {

// A recorder is put into the host's entry slot (49, 32), where it logs the arguments of each macro
// set and forwards them to the real function. The tests can therefore check both the call itself
// and the value that arrives in the host's macro table. The log and the saved function pointer are
// globals: SetUp clears the one and fills the other before each test, and TearDown puts the real
// function back.
struct MacroSet {
  std::string name;
  int32_t length;
  double value;
  int32_t kind;
  int32_t last;
};
std::vector<MacroSet> macro_sets;

using MacroSetFn = void (*)(HostMacroScope*, const char*, int32_t, double, int32_t, int32_t);
MacroSetFn real_macro_set = nullptr;

void recording_macro_set(HostMacroScope* scope, const char* name, int32_t length, double value, int32_t kind,
                         int32_t last) {
  // The name is taken by its length, not up to a terminator. A negative length would turn into a
  // huge size, so it is recorded as an empty name.
  macro_sets.push_back({std::string(name, length > 0 ? length : 0), length, value, kind, last});
  real_macro_set(scope, name, length, value, kind, last);
}

class NumSeed : public HostStepTest {
 protected:
  void SetUp() override {
    HostStepTest::SetUp();
    hs.macros().clear();
    macro_sets.clear();
    // The real entry must be read before the slot is overwritten, or the recorder would forward to
    // itself.
    real_macro_set = reinterpret_cast<MacroSetFn>(hs.entry_slot(49, 32));
    hs.entry_slot(49, 32) = reinterpret_cast<void*>(&recording_macro_set);
  }
  void TearDown() override { hs.entry_slot(49, 32) = reinterpret_cast<void*>(real_macro_set); }

  double macro(const char* name) { return hs.macros().at(name); }
};

TEST_F(NumSeed, SeedOutOfRangeComesFromTheClock) {
  struct Case {
    double clock_ms;
    int32_t seed;
    int32_t made;
  };
  // The seed made is the clock's fraction of a second in nanoseconds, plus 1: 5250 ms leaves 0.25
  // s, giving 250000001, and 1000 ms leaves nothing, giving 1.
  const Case cases[] = {
      {5250, 0, 250000001}, {5250, -5, 250000001}, {5250, 2147483647, 250000001},
      {5250, INT32_MIN, 250000001}, {999, 0, 999000001}, {1000, 0, 1}, {0.5, 0, 500001},
  };
  for (const Case& c : cases) {
    hs.settings().clock_ms = c.clock_ms;
    macro_sets.clear();
    int32_t seed = c.seed;
    num_seed_setup(&seed, kNumSeedModel);
    EXPECT_EQ(seed, c.made) << c.seed << " at " << c.clock_ms << " ms";
    EXPECT_EQ(macro("SYSRANDOM"), c.made);
    ASSERT_EQ(macro_sets.size(), 1u);
    EXPECT_EQ(macro_sets[0].name, "SYSRANDOM");
  }
}

TEST_F(NumSeed, WallClockSeedIsInRange) {
  int32_t seed = 0;
  num_seed_setup(&seed, kNumSeedModel);
  // No clock is set here, so only the range can be checked.
  EXPECT_GE(seed, 1);
  EXPECT_LE(seed, 1000000000);
  EXPECT_EQ(macro("SYSRANDOM"), seed);
}

TEST_F(NumSeed, SeedInRangeIsKept) {
  hs.settings().clock_ms = 5250;
  for (int32_t kept : {12345, 1, 2147483646}) {
    int32_t seed = kept;
    num_seed_setup(&seed, kNumSeedModel);
    EXPECT_EQ(seed, kept);
    EXPECT_EQ(macro("SYSRANDOM"), kept);
  }
}

TEST_F(NumSeed, StepEndPublishesTheStateOnly) {
  int32_t seed = 12345;
  num_seed_setup(&seed, kNumSeedModel);
  // The state is published as it stands: 0 and -7 are not replaced from the clock, as they would
  // be under kNumSeedModel.
  for (int32_t state : {42, 0, -7}) {
    seed = state;
    num_seed_setup(&seed, kNumSeedStepEnd);
    EXPECT_EQ(seed, state);
    EXPECT_EQ(macro("SYSRANEND"), state);
    EXPECT_EQ(macro("SYSRANDOM"), 12345);
  }
  // Another type does nothing.
  seed = 0;
  num_seed_setup(&seed, 3);
  EXPECT_EQ(seed, 0);
  // One set from the model call and three from the step ends; type 3 added none.
  EXPECT_EQ(macro_sets.size(), 4u);
}

TEST_F(NumSeed, EverySetPassesLengthNineAndCode0x46) {
  int32_t seed = 0;
  hs.settings().clock_ms = 5250;
  num_seed_setup(&seed, kNumSeedModel);
  num_seed_setup(&seed, kNumSeedStepEnd);
  ASSERT_EQ(macro_sets.size(), 2u);
  const char* names[] = {"SYSRANDOM", "SYSRANEND"};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(macro_sets[i].name, names[i]);
    EXPECT_EQ(macro_sets[i].length, 9);
    // The first call writes the made seed back, so the second publishes the same number.
    EXPECT_EQ(macro_sets[i].value, 250000001.0);
    EXPECT_EQ(macro_sets[i].kind, 0x46);
    EXPECT_EQ(macro_sets[i].last, 0);
  }
}

// Inside a whole step the macro variables reach the step's record.
TEST_F(NumSeed, MacrosReachTheStepRecord) {
  EXPECT_EQ(step([] {
              int32_t seed = 777;
              num_seed_setup(&seed, kNumSeedModel);
              num_seed_setup(&seed, kNumSeedStepEnd);
              host_step_end(0, 0);
            }),
            0);
  // back() needs at least one record, so an empty list has to end the test here.
  ASSERT_FALSE(hs.step_records().empty());
  EXPECT_EQ(hs.step_records().back().macros.at("SYSRANDOM"), 777);
  EXPECT_EQ(hs.step_records().back().macros.at("SYSRANEND"), 777);
}

}  // namespace
