// The entry function's records: every pointer filled, the default option
// block, and a terminate that frees everything and may run twice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <type_traits>

#include "abi/nlo_option_words.h"
#include "abi/nlo_records.h"
#include "nlo_entry.h"
#include "nlo_harness.h"
#include "nlo_settings.h"

namespace {

// Checks the life of a bridge and its records: entry, set-up, run, reset and terminate. Entry
// allocates the records and leaves options at their unset values, set-up validates the problem and
// fills in defaults, and reset drops the problem but keeps the chosen options. Terminate frees the
// records and clears the pointers, and a count of live bridges shows whether one was left behind.
// Several tests copy or compare option blocks as raw bytes, which is valid only while the block
// stays trivially copyable.
static_assert(std::is_trivially_copyable_v<NloOptions>);

// Each named option word is the word at its offset of the block, so a
// test that sets GCONV= sets the word the optimiser reads.
TEST(NloRecords, OptionWordsSitAtTheirOffsets) {
  struct Word {
    const char* option;
    size_t offset;
    // Each accessor returns a reference, so the test writes through the name and reads back
    // through the raw offset. An accessor bound to another word would leave 0 at the expected
    // place.
    double& (*word)(NloOptions&);
  };
  const Word doubles[] = {{"GCONV", 0x160, nlo_gconv},         {"ABSFCONV", 0x168, nlo_absfconv},
                          {"ABSGCONV", 0x180, nlo_absgconv},   {"LCEPSILON", 0x1C0, nlo_lcepsilon},
                          {"FCONV", 0x280, nlo_fconv}};
  for (const Word& w : doubles) {
    SCOPED_TRACE(w.option);
    NloOptions o{};
    w.word(o) = 0.25;
    double at = 0;
    // memcpy reads the bytes at the offset without relying on alignment or aliasing rules.
    std::memcpy(&at, reinterpret_cast<const unsigned char*>(&o) + w.offset, sizeof at);
    EXPECT_EQ(at, 0.25);
  }
  const struct {
    const char* option;
    size_t offset;
    int32_t& (*word)(NloOptions&);
  } ints[] = {{"history interval", 0x7C, nlo_history_interval}, {"print flags", 0x27C, nlo_print_flags}};
  for (const auto& w : ints) {
    SCOPED_TRACE(w.option);
    NloOptions o{};
    w.word(o) = 7;
    int32_t at = 0;
    std::memcpy(&at, reinterpret_cast<const unsigned char*>(&o) + w.offset, sizeof at);
    EXPECT_EQ(at, 7);
  }
}

TEST(NloRecords, EntryFillsEveryPointer) {
  NloHarness h;
  ASSERT_EQ(h.entry_result(), 0);
  NloBridge& b = h.bridge();
  ASSERT_NE(b.callbacks, nullptr);
  ASSERT_NE(b.output_holder, nullptr);
  ASSERT_NE(b.output_holder->output, nullptr);
  ASSERT_NE(b.output_holder->labels, nullptr);
  ASSERT_NE(b.options, nullptr);
  ASSERT_NE(b.results, nullptr);
  ASSERT_NE(b.ops, nullptr);
  const NloResults& r = *b.results;
  EXPECT_NE(r.point, nullptr);
  EXPECT_NE(r.bound_state, nullptr);
  EXPECT_NE(r.limits, nullptr);
  EXPECT_NE(r.eval_state, nullptr);
  EXPECT_NE(r.cov_state, nullptr);
  EXPECT_NE(r.matrix, nullptr);
  EXPECT_NE(r.eval_state->objective_cell, nullptr);
  const NloBridgeOps& ops = *b.ops;
  EXPECT_NE(ops.bridge_terminate, nullptr);
  EXPECT_NE(ops.bridge_run, nullptr);
  EXPECT_NE(ops.bridge_reset, nullptr);
  EXPECT_NE(ops.bridge_apply_options, nullptr);
  EXPECT_NE(ops.bridge_setup, nullptr);
  EXPECT_NE(ops.bridge_request, nullptr);
  for (void* p : ops.unused_5_9) EXPECT_EQ(p, nullptr);
  // The procedure fills the callbacks.
  const NloCallbacks& cb = *b.callbacks;
  EXPECT_EQ(cb.objective, nullptr);
  EXPECT_EQ(cb.hessian, nullptr);
}

TEST(NloRecords, DefaultBlock) {
  NloHarness h;
  const NloOptions& o = h.options();
  EXPECT_EQ(o.print_option, NLO_NO_VALUE_OPTION);
  EXPECT_EQ(o.block_kind, 1);
  EXPECT_EQ(o.technique, 0);
  EXPECT_EQ(nlo_history_interval(o), 0);
  EXPECT_EQ(nlo_print_flags(o), 0);
  EXPECT_EQ(o.n, 0);
  EXPECT_EQ(o.start, nullptr);
  // Unset doubles are NaN, which no comparison with == can detect, hence isnan. Unset integers use
  // a reserved value instead, as the next loop checks.
  for (double d :
       {o.max_iterations, o.max_function_calls, o.objective_bound, nlo_gconv(o), nlo_absfconv(o), nlo_absgconv(o),
        nlo_lcepsilon(o), nlo_fconv(o), o.ls_precision, o.instep, o.max_time, o.xconv, o.fconv2})
    EXPECT_TRUE(std::isnan(d));
  for (int32_t w : {o.update, o.line_search, o.min_iterations, o.count_gconv, o.count_absgconv, o.hescal})
    EXPECT_EQ(w, NLO_NO_VALUE_OPTION);
}

TEST(NloRecords, TerminateTwiceIsHarmlessAndClearsPointers) {
  NloBridge b{};
  ASSERT_EQ(nlo_entry(&b, nullptr), 0);
  EXPECT_EQ(nlo_live_bridge_count(), 1);
  // The table is fetched before the first terminate, so the later calls do not depend on what
  // terminate leaves in b.ops.
  const NloBridgeOps* ops = b.ops;
  ops->bridge_terminate(&b);
  EXPECT_EQ(b.callbacks, nullptr);
  EXPECT_EQ(b.output_holder, nullptr);
  EXPECT_EQ(b.options, nullptr);
  EXPECT_EQ(b.results, nullptr);
  ops->bridge_terminate(&b);
  EXPECT_EQ(nlo_live_bridge_count(), 0);
  // Operations on a terminated bridge fail instead of touching freed records.
  EXPECT_NE(ops->bridge_setup(&b, nullptr), 0);
  EXPECT_LT(ops->bridge_run(&b), 0);
}

TEST(NloRecords, HundredLoadTerminateCyclesAfterRuns) {
  for (int i = 0; i < 100; ++i) {
    NloHarness h;
    // The alternating flag and the reset on every third pass combine, so each pairing of the two
    // occurs within six passes. A harness ends its bridge when it goes out of scope, so the count
    // must be back to 0 at the end.
    ASSERT_EQ(h.setup(nlo_quadratic(), i % 2 == 0), 0);
    ASSERT_GE(h.run(), 0);
    if (i % 3 == 0) h.bridge().ops->bridge_reset(&h.bridge());
  }
  EXPECT_EQ(nlo_live_bridge_count(), 0);
}

TEST(NloRecords, StepEndHookEndsLiveBridges) {
  NloBridge a{}, b{};
  ASSERT_EQ(nlo_entry(&a, nullptr), 0);
  ASSERT_EQ(nlo_entry(&b, nullptr), 0);
  // One call has to end both bridges, though neither was terminated by its owner.
  nlo_step_end_hook();
  EXPECT_EQ(nlo_live_bridge_count(), 0);
  EXPECT_EQ(a.options, nullptr);
  EXPECT_EQ(b.results, nullptr);
}

TEST(NloRecords, SetupRefusesBadProblems) {
  NloHarness h;
  NloFixture fx = nlo_quadratic();
  fx.n = 0;
  EXPECT_NE(h.setup(fx, false), 0);
  NloHarness h2;
  ASSERT_EQ(h2.setup(nlo_quadratic(), false), 0);
  // The harness was set up successfully first, so the refusal can only come from the missing start
  // pointer. It is restored before user_data is cleared, which keeps the two causes apart.
  h2.options().start = nullptr;
  EXPECT_NE(h2.bridge().ops->bridge_setup(&h2.bridge(), nullptr), 0);
  h2.options().start = h2.x().data();
  h2.options().user_data = nullptr;
  EXPECT_NE(h2.bridge().ops->bridge_setup(&h2.bridge(), nullptr), 0);
}

TEST(NloRecords, SetupFillsDefaultsAndArrays) {
  NloHarness h;
  ASSERT_EQ(h.setup(nlo_logistic(), true), 0);
  const NloOptions& o = h.options();
  EXPECT_EQ(o.max_iterations, 200);  // QUANEW's own default
  EXPECT_EQ(o.max_function_calls, 7000);
  EXPECT_EQ(nlo_history_interval(o), 5);
  EXPECT_EQ(nlo_gconv(o), 1e-8);
  EXPECT_EQ(nlo_absfconv(o), 0);
  EXPECT_EQ(nlo_absgconv(o), 1e-5);
  EXPECT_EQ(nlo_lcepsilon(o), 1e-8);
  EXPECT_EQ(nlo_fconv(o), 1e-16);
  // When minimising, the default bound is a huge negative number, so it does not stop an ordinary
  // run.
  EXPECT_EQ(o.objective_bound, -kNloSqrtDblMax);
  EXPECT_EQ(h.results().limits->iteration_limit, 200);
  EXPECT_EQ(h.point().n, 4);
  EXPECT_EQ(h.point().user_data, &h);
  // 10 is 4 * 5 / 2, the number of entries in one triangle of a 4 by 4 matrix.
  EXPECT_EQ(h.results().matrix->count, 10);
  EXPECT_EQ(h.iteration().current_point, h.x().data());
  EXPECT_NE(h.iteration().best_point, nullptr);
  EXPECT_NE(h.iteration().active_index, nullptr);
  // The objective holds the largest double until a first evaluation replaces it.
  EXPECT_EQ(h.point().objective, DBL_MAX);
  EXPECT_EQ(h.iteration().objective_calls, 0);  // no callback during set-up
}

TEST(NloRecords, ShortIterationLimitDefaults) {
  NloHarness h;
  // Options given before set-up steer the defaults of others: 15 iterations turn the history
  // interval to -1 and allow 2500 calls, while 30 allow 3000.
  h.options().max_iterations = 15;
  ASSERT_EQ(h.setup(nlo_quadratic(), false), 0);
  EXPECT_EQ(nlo_history_interval(h.options()), -1);
  EXPECT_EQ(h.options().max_function_calls, 2500);
  NloHarness h2;
  h2.options().max_iterations = 30;
  h2.options().maximize = 1;
  ASSERT_EQ(h2.setup(nlo_quadratic(), false), 0);
  EXPECT_EQ(h2.options().max_function_calls, 3000);
  // With maximize set, the default bound changes sign, since the objective is now expected to
  // grow.
  EXPECT_EQ(h2.options().objective_bound, kNloSqrtDblMax);
}

}  // namespace

namespace {

int32_t dummy_constraint(NloBridge*, int32_t, double*, double*) { return 0; }

TEST(NloRecords, ResetForgetsTheProblemAndKeepsTheOptions) {
  NloHarness h;
  double lower[3] = {-1, -1, -1}, upper[3] = {1, 1, 1};
  // This reference is read again after the reset, so the test also relies on the option block
  // staying where it is.
  NloOptions& o = h.options();
  o.technique = TECH_NEWRAP;
  nlo_gconv(o) = 1e-7;
  o.has_bounds = 1;
  o.lower = lower;
  o.upper = upper;
  o.has_constraints = 1;
  o.constraint_count = 2;
  o.equality_count = 1;
  h.bridge().callbacks->constraints = &dummy_constraint;
  ASSERT_EQ(h.setup(nlo_quadratic(), true), 0);
  EXPECT_EQ(h.results().bound_state->bounds_present, 1);
  // The output record stores only the pointer, so the name needs static storage to remain valid
  // through the run of calls.
  static const char kName[] = "IterHist";
  h.output().table_names[NLO_TABLE_ITER_HIST] = kName;
  h.output().quiet = 1;
  h.output().print_level = 2;
  h.output().request_flags = 5;
  h.bridge().ops->bridge_reset(&h.bridge());
  // From here on the checks split in two: what describes the problem or its output must be gone,
  // while technique and GCONV= must survive.
  EXPECT_EQ(o.has_bounds, 0);
  EXPECT_EQ(o.lower, nullptr);
  EXPECT_EQ(o.upper, nullptr);
  EXPECT_EQ(o.has_constraints, 0);
  EXPECT_EQ(o.constraint_count, 0);
  EXPECT_EQ(o.equality_count, 0);
  EXPECT_EQ(h.bridge().callbacks->constraints, nullptr);
  EXPECT_EQ(h.bridge().callbacks->hessian, nullptr);
  // The objective callback stays in place, unlike the constraint and Hessian callbacks, which
  // belong to the optional parts of a problem.
  EXPECT_NE(h.bridge().callbacks->objective, nullptr);
  EXPECT_EQ(h.output().table_names[NLO_TABLE_ITER_HIST], nullptr);
  EXPECT_EQ(h.output().quiet, 0);
  EXPECT_EQ(h.output().print_level, 0);
  EXPECT_EQ(h.output().request_flags, 0);
  EXPECT_EQ(h.iteration().objective_calls, 0);
  EXPECT_EQ(h.results().bound_state->bounds_present, 0);
  EXPECT_EQ(o.technique, TECH_NEWRAP);
  EXPECT_EQ(nlo_gconv(o), 1e-7);
  // Without a new set-up there is nothing to run.
  EXPECT_LT(h.run(), 0);
}

}  // namespace
