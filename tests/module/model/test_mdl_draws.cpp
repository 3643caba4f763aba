// The simulation draws on hand-built model records: Halton bases by kind,
// draw vectors against values worked out by hand, grouping into decision
// makers, the storage decision and the stored blocks in memory and in the
// draws file, the failures of the file and the probit switches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "abi/missing.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "host/host_vectors.h"
#include "host/module_globals.h"
#include "host_test_step.h"
#include "model/mdl_draws.h"
#include "model/mdl_run.h"
#include "num/num_halton.h"
#include "num/num_random.h"
#include "obj/step_output.h"
#include "util/util_files.h"

namespace {

constexpr double kMiss = std::numeric_limits<double>::quiet_NaN();

// |a - b| within n units in the last place of b.
::testing::AssertionResult within_ulps(double a, double b, int n) {
  const double ulp = std::nextafter(std::fabs(b), INFINITY) - std::fabs(b);
  if (std::fabs(a - b) <= n * ulp) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a << " is not within " << n << " ulp of " << b;
}

// One model over a handful of rows: p regressors, one response, an ID, one
// CHOICE= variable (none under NCHOICE=) and the error components. Row
// values are given as (regressors, response, id, alternative, components).
class DrawModel : public HostStepTest {
 protected:
  void mixed(std::vector<int32_t> kinds, int32_t normal_ecs, int32_t uniform_ecs) {
    mo.model_type = MODEL_MXL;
    kinds_ = std::move(kinds);
    ms.regressor_count = static_cast<int32_t>(kinds_.size());
    ms.draw_codes = kinds_.empty() ? nullptr : kinds_.data();
    set_ec_counts(normal_ecs, uniform_ecs);
    int32_t dims = normal_ecs + uniform_ecs;
    for (int32_t k : kinds_) dims += k != 0 ? 1 : 0;
    bases_.assign(dims > 0 ? dims : 1, 0);
    ms.halton_bases = dims > 0 ? bases_.data() : nullptr;
    layout_rows(normal_ecs + uniform_ecs);
  }

  void probit(int32_t alternatives, int32_t regressors) {
    mo.model_type = MODEL_MNP;
    ms.regressor_count = regressors;
    ghk.dim = alternatives - 1;
    bases_.assign(alternatives > 2 ? alternatives - 2 : 1, 0);
    ghk.halton_bases = bases_.data();
    ms.ghk_state = &ghk;
    layout_rows(0);
  }

  void add_row(std::vector<double> x, double y, double id, double alt, std::vector<double> ec = {}) {
    if (rows_.empty()) rows_.push_back(0.0);  // element 0 of the block is not used
    rows_.push_back(1.0);
    for (double v : x) rows_.push_back(v);
    rows_.push_back(y);
    rows_.push_back(id);
    if (!mf.nchoice_layout) rows_.push_back(alt);
    for (double v : ec) rows_.push_back(v);
    ms.group_obs += 1;
    ASSERT_EQ(rows_.size(), 1 + static_cast<size_t>(ms.group_obs) * ms.row_stride);
  }

  // n decision makers of two rows each, every value present.
  void add_decision_makers(int32_t n) {
    const int32_t p = ms.regressor_count;
    const int32_t e = ec_count_;
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j < 2; ++j) {
        add_row(std::vector<double>(p, 0.5 + j), j == 0 ? 1.0 : 0.0, 100.0 + i, 1.0 + j, std::vector<double>(e, 0.25));
      }
    }
  }

  void finish(int32_t kind, int32_t draws, int32_t seed = 1, int32_t halton_start = 11) {
    mo.draw_kind = kind;
    ms.n_draws = draws;
    ghk.n_draws = draws;
    ms.seed = seed;
    ms.random_state = seed;
    ms.halton_start = halton_start;
    ms.design_rows = rows_.data();
    mf.rows_in_memory = 1;
    ctx.mopts = &mo;
    ctx.mflags = &mf;
    ctx.mstate = &ms;
    entry.specs = &spec;
    run.model_cur = &entry;
    ctx.run = &run;
    ctx.model_pool = host_env->proc_allocator;
  }

  // mdl_draws_prepare in a step of its own. What it stored (the array, or
  // every record of the draws file) is kept in stored, since the step's end
  // frees the array and closes the file.
  int32_t prepare() {
    int32_t rc = -1;
    code = step([&] {
      // Every step has its own procedure allocator.
      ctx.model_pool = host_env->proc_allocator;
      rc = mdl_draws_prepare(&ctx);
      stored.clear();
      file_was_open = run.draws_file != nullptr;
      const int64_t n = ms.draw_block_count * ms.n_draws * width();
      if (rc == 0 && mo.draw_storage == DRAWS_IN_MEMORY) {
        stored.assign(static_cast<double*>(ms.stored_draws), static_cast<double*>(ms.stored_draws) + n);
      }
      if (rc == 0 && mo.draw_storage == DRAWS_IN_FILE) stored = file_contents();
      host_step_end(0, 0);
    });
    EXPECT_EQ(code, 0) << log;
    EXPECT_EQ(utility_files().open_files(), 0);
    had_draws = ms.stored_draws != nullptr;
    ms.stored_draws = nullptr;
    run.draws_file = nullptr;
    return rc;
  }

  // The block of decision maker k as stored.
  std::vector<double> stored_block(int64_t k) const {
    const int64_t n = int64_t{ms.n_draws} * width();
    return std::vector<double>(stored.begin() + k * n, stored.begin() + (k + 1) * n);
  }

  int32_t width() const {
    MdlDrawLayout layout;
    mdl_draws_layout(&ctx, &layout);
    return layout.width;
  }

  // Every record of the draws file, read back after the fact.
  std::vector<double> file_contents() {
    const int32_t bytes = ms.n_draws * width() * 8;
    std::vector<double> all;
    std::vector<double> record(bytes / 8);
    host_file_rewind(run.draws_file, 0);
    while (host_file_read(run.draws_file, record.data(), bytes) == 0) all.insert(all.end(), record.begin(), record.end());
    return all;
  }

  // A fresh model in the same test.
  void reset() {
    mo = ModelOptions{};
    mf = ModelFlags{};
    ms = ModelState{};
    ghk = GhkState{};
    run = RunState{};
    ctx = ProcContext{};
    spec = ModelSpec{};
    entry = ModelChainEntry{};
    rows_.clear();
  }

  ModelOptions mo{};
  ModelFlags mf{};
  ModelState ms{};
  GhkState ghk{};
  RunState run{};
  ProcContext ctx{};
  ModelSpec spec{};
  ModelChainEntry entry{};
  std::vector<double> stored;
  bool file_was_open = false;
  bool had_draws = false;
  int32_t code = 0;

 private:
  void layout_rows(int32_t ecs) {
    ec_count_ = ecs;
    ms.response_count = 1;
    ms.has_id = 1;
    ms.choice_cols = mf.nchoice_layout ? 0 : 1;
    ms.design_dim = 1 + ms.regressor_count + ms.response_count;
    ms.row_stride = ms.design_dim + ms.has_id + ms.choice_cols + ecs;
  }

  void set_ec_counts(int32_t normal, int32_t uniform) {
    spec.normal_ec_count = normal;
    spec.uniform_ec_count = uniform;
  }

  std::vector<int32_t> kinds_;
  std::vector<int32_t> bases_;
  std::vector<double> rows_;
  int32_t ec_count_ = 0;
};

// --- Halton bases -----------------------------------------------------------

TEST_F(DrawModel, BasesGoByKindNotByColumn) {
  // Columns lognormal x1, uniform x2, normal x3, then one uniform component.
  mixed({3, 2, 1}, 0, 1);
  add_decision_makers(1);
  finish(DRAWS_HALTON, 1);
  ASSERT_EQ(prepare(), 0);
  EXPECT_EQ(std::vector<int32_t>(ms.halton_bases, ms.halton_bases + 4), (std::vector<int32_t>{2, 3, 5, 7}));
  // x3 (normal) base 2, x2 (uniform) base 3, x1 (lognormal) base 5, the component 7.
  MdlDrawLayout layout;
  mdl_draws_layout(&ctx, &layout);
  EXPECT_EQ(layout.normal_coefs, 1);
  EXPECT_EQ(layout.uniform_coefs, 1);
  EXPECT_EQ(layout.lognormal_coefs, 1);
  EXPECT_EQ(layout.width, 4);
}

TEST_F(DrawModel, BasesByDimensionCount) {
  struct Case {
    int32_t dims;
    int32_t rc;
    std::vector<int32_t> bases;
  };
  const Case cases[] = {
      {1, 0, {2}},
      {3, 0, {2, 3, 5}},
      {0, 0, {}},
      {-1, 0, {}},
      {32767, 0, {}},
      {32768, 108, {}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> out(c.dims > 0 ? c.dims : 1, -1);
    EXPECT_EQ(mdl_draws_make_bases(c.dims, out.data()), c.rc) << c.dims;
    for (size_t i = 0; i < c.bases.size(); ++i) EXPECT_EQ(out[i], c.bases[i]) << c.dims;
    if (c.dims < 1 || c.rc != 0) {
      EXPECT_EQ(out[0], -1) << c.dims;
    }
    if (c.dims == 32767) {
      EXPECT_EQ(out[32766], 386083);  // the 32767th prime
    }
  }
}

// Primes the host has no memory for are out of memory, not a data error.
TEST_F(DrawModel, FailingPrimesAreOutOfMemory) {
  HxToolkit* const real = hx_toolkit;
  std::vector<int32_t> out(5, -1);
  hx_toolkit = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(mdl_draws_make_bases(5, out.data()), 1016);
  const std::string said = testing::internal::GetCapturedStderr();
  hx_toolkit = real;
  EXPECT_EQ(out[0], -1);
  EXPECT_NE(said.find("[688/2006]"), std::string::npos) << said;

  // Through the preparation: status 1016, nothing stored.
  mixed({1, 1}, 0, 0);
  add_decision_makers(1);
  finish(DRAWS_HALTON, 2);
  hx_toolkit = nullptr;
  const int32_t rc = prepare();
  hx_toolkit = real;
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(ctx.status, 1016);
  EXPECT_FALSE(had_draws);
}

TEST_F(DrawModel, ProbitBasesAreJMinusTwo) {
  probit(5, 1);
  add_decision_makers(1);
  finish(DRAWS_HALTON, 2);
  ASSERT_EQ(prepare(), 0);
  EXPECT_EQ(std::vector<int32_t>(ghk.halton_bases, ghk.halton_bases + 3), (std::vector<int32_t>{2, 3, 5}));
  EXPECT_EQ(width(), 3);
}

// --- Draw values ------------------------------------------------------------

TEST_F(DrawModel, HaltonOneNormalCoefficientAcrossDecisionMakers) {
  mixed({1}, 0, 0);
  add_decision_makers(2);
  finish(DRAWS_HALTON, 2, 1, 10);
  ASSERT_EQ(prepare(), 0);
  ASSERT_EQ(mo.draw_storage, DRAWS_IN_MEMORY);
  ASSERT_EQ(ms.draw_block_count, 2);
  const double want[] = {-0.4887764111146694, 0.8871465590188758, -0.8871465590188758, 0.4887764111146694};
  const double* got = stored.data();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(within_ulps(got[i], want[i], 2)) << i;
}

TEST_F(DrawModel, HaltonMixedKinds) {
  mixed({3, 2, 1}, 0, 1);
  add_decision_makers(1);
  finish(DRAWS_HALTON, 1, 1, 11);
  ASSERT_EQ(prepare(), 0);
  const double want[] = {-0.5828415072712162, 0.40740740740740744, 0.8871465590188758, 0.31813178098203865};
  const double* got = stored.data();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(within_ulps(got[i], want[i], 2)) << i;
}

TEST_F(DrawModel, HaltonProbitUniforms) {
  probit(4, 1);
  add_decision_makers(1);
  finish(DRAWS_HALTON, 1, 1, 11);
  ASSERT_EQ(prepare(), 0);
  const double* got = stored.data();
  EXPECT_EQ(got[0], 0.8125);
  EXPECT_TRUE(within_ulps(got[1], 0.7037037037037037, 2));
}

// A fixed column takes no uniform, and the seed ends 8 uniforms on: two
// decision makers, two vectors of two random entries.
TEST_F(DrawModel, PseudoSkipsFixedColumns) {
  mixed({1, 0, 1}, 0, 0);
  add_decision_makers(2);
  finish(DRAWS_PSEUDO, 2, 1);
  ASSERT_EQ(prepare(), 0);
  const double* got = stored.data();
  EXPECT_NEAR(got[0], -0.8966135977858859, 1e-13 * 0.8966135977858859);
  EXPECT_EQ(got[1], 0.0);
  EXPECT_NEAR(got[2], 1.8820990473562695, 1e-13 * 1.8820990473562695);
  EXPECT_EQ(ms.random_state, 1141799280);
}

// Uniform coefficients and both kinds of components, each from its own
// uniform in vector order.
TEST_F(DrawModel, PseudoTransformsInVectorOrder) {
  mixed({2, 1}, 1, 1);
  add_decision_makers(1);
  finish(DRAWS_PSEUDO, 1, 7);
  ASSERT_EQ(prepare(), 0);
  int32_t seed = 7;
  const double u[] = {num_uniform(&seed), num_uniform(&seed), num_uniform(&seed), num_uniform(&seed)};
  const double* got = stored.data();
  EXPECT_EQ(got[0], 2.0 * u[0] - 1.0);
  EXPECT_EQ(got[1], num_normal_quantile(u[1]));
  EXPECT_EQ(got[2], num_normal_quantile(u[2]));
  EXPECT_EQ(got[3], (2.0 * u[3] - 1.0) * 1.7320508075688772);
  EXPECT_EQ(ms.random_state, seed);
}

TEST_F(DrawModel, HaltonMissingValueFailsMixedOnly) {
  // An index of 2^53 has no radical inverse.
  mixed({1}, 0, 0);
  add_decision_makers(1);
  finish(DRAWS_HALTON, 1, 1, 0);
  std::vector<int32_t> bases = {2};
  ms.halton_bases = bases.data();
  double index = 9007199254740992.0;
  std::vector<double> out(1);
  EXPECT_EQ(mdl_draws_halton(&ctx, &index, out.data()), 1);
  EXPECT_EQ(index, 9007199254740992.0);
  index = 4.0;
  EXPECT_EQ(mdl_draws_halton(&ctx, &index, out.data()), 0);
  EXPECT_EQ(index, 5.0);

  MdlDrawLayout probit_layout{};
  probit_layout.draw_kind = DRAWS_HALTON;
  probit_layout.probit = 1;
  probit_layout.draw_count = 1;
  probit_layout.width = 1;
  probit_layout.halton_bases = bases.data();
  MdlDrawGen gen{0, 9007199254740992.0};
  EXPECT_EQ(mdl_draws_layout_block(&probit_layout, &gen, out.data()), 0);
  EXPECT_TRUE(is_missing(out[0]));
}

// A block is made column by column (Halton coordinates stepped, normal
// entries in lanes); it must hold vector by vector's bits and leave the
// generator where it does: every kind of entry, runs of lanes that do not
// fill, starts at the digit limit (where it hands over) and past 2^53
// (a missing value).
TEST(DrawBlock, SameBitsAsVectorByVector) {
  const std::vector<int32_t> kinds = {1, 0, 2, 3, 1};
  const std::vector<int32_t> bases = {2, 3, 5, 7, 11, 13, 17};
  const double limit = static_cast<double>(kNumHaltonDigitLimit);
  const struct {
    int32_t probit;
    int32_t kind;
    double start;
  } cases[] = {
      {0, DRAWS_HALTON, 0.0},          {0, DRAWS_HALTON, 11.0},         {0, DRAWS_HALTON, 499.0},
      {0, DRAWS_HALTON, limit - 70.0}, {0, DRAWS_HALTON, 9007199254740992.0 - 3.0},
      {1, DRAWS_HALTON, 7.0},          {1, DRAWS_HALTON, limit - 3.0}, {0, DRAWS_PSEUDO, 0.0},
      {1, DRAWS_PSEUDO, 0.0},
  };
  for (const auto& c : cases) {
    for (int32_t R : {1, 3, 63, 64, 65, 130}) {
      SCOPED_TRACE(::testing::Message() << "probit " << c.probit << ", kind " << c.kind << ", start " << c.start
                                        << ", R " << R);
      MdlDrawLayout l{};
      l.draw_kind = c.kind;
      l.probit = c.probit;
      l.draw_count = R;
      if (c.probit) {
        l.width = 3;
      } else {
        l.coef_count = static_cast<int32_t>(kinds.size());
        l.coef_kind = kinds.data();
        l.normal_coefs = 2;
        l.uniform_coefs = 1;
        l.lognormal_coefs = 1;
        l.normal_ecs = 1;
        l.uniform_ecs = 1;
        l.width = l.coef_count + 2;
      }
      l.halton_bases = bases.data();
      MdlDrawGen by_vector{987654, c.start};
      MdlDrawGen by_block = by_vector;
      std::vector<double> want(static_cast<size_t>(R) * l.width, -7.0);
      std::vector<double> got(want.size(), -7.0);
      int32_t want_rc = 0;
      for (int32_t r = 0; r < R && want_rc == 0; ++r) want_rc = mdl_draws_vector(&l, &by_vector, want.data() + r * l.width);
      const int32_t got_rc = mdl_draws_layout_block(&l, &by_block, got.data());
      ASSERT_EQ(got_rc, want_rc);
      EXPECT_EQ(by_block.seed, by_vector.seed);
      EXPECT_EQ(by_block.index, by_vector.index);
      if (want_rc != 0) continue;
      EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(double)), 0);
    }
  }
}

// --- Grouping ---------------------------------------------------------------

// A row with a missing regressor inside a decision maker neither splits it
// nor gets a block of its own.
TEST_F(DrawModel, UnusableRowInsideADecisionMaker) {
  mixed({1}, 0, 0);
  add_row({0.1}, 1, 1, 1);
  add_row({kMiss}, 0, 1, 2);
  add_row({0.3}, 0, 1, 3);
  add_row({0.4}, 1, 2, 1);
  add_row({0.5}, 0, 2, 2);
  finish(DRAWS_PSEUDO, 3);
  ASSERT_EQ(prepare(), 0);
  EXPECT_EQ(ms.draw_block_count, 2);
}

// The response is not tested: a decision maker without any response still
// owns its block, and the one after it gets the generator's third block.
TEST_F(DrawModel, DecisionMakerWithoutResponsesKeepsItsBlock) {
  mixed({1, 2}, 1, 0);
  add_row({0.1, 1}, 1, 1, 1, {0.5});
  add_row({0.2, 2}, 0, 1, 2, {0.5});
  add_row({0.3, 3}, kMiss, 2, 1, {0.5});
  add_row({0.4, 4}, kMiss, 2, 2, {0.5});
  add_row({0.5, 5}, 0, 3, 1, {0.5});
  add_row({0.6, 6}, 1, 3, 2, {0.5});
  finish(DRAWS_PSEUDO, 2, 99);
  ASSERT_EQ(prepare(), 0);
  ASSERT_EQ(ms.draw_block_count, 3);
  MdlDrawGen gen = mdl_draws_start(&ctx);
  std::vector<double> block(2 * width());
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(mdl_draws_block(&ctx, &gen, block.data()), 0);
    EXPECT_EQ(block, stored_block(k)) << "block " << k;
  }
  EXPECT_EQ(gen.seed, ms.random_state);
}

// Which values make a row usable: design columns, ID, first CHOICE= value and
// components; never the response. Under NCHOICE= the alternative is not read.
TEST_F(DrawModel, UsableRowTest) {
  mixed({1, 0}, 0, 1);
  finish(DRAWS_PSEUDO, 1);
  MdlDrawRows rows;
  mdl_draws_rows(&ctx, &rows);
  const double inf = INFINITY;
  struct Case {
    std::vector<double> row;  // const, x1, x2, y, id, alt, ec
    bool usable;
  };
  const Case cases[] = {
      {{1, 0.1, 0.2, 1, 7, 1, 0.3}, true},
      {{1, 0.1, 0.2, kMiss, 7, 1, 0.3}, true},
      {{1, 0.1, 0.2, inf, 7, 1, 0.3}, true},
      {{kMiss, 0.1, 0.2, 1, 7, 1, 0.3}, true},
      {{1, kMiss, 0.2, 1, 7, 1, 0.3}, false},
      {{1, 0.1, missing_value(), 1, 7, 1, 0.3}, false},
      {{1, 0.1, inf, 1, 7, 1, 0.3}, false},
      {{1, 0.1, 0.2, 1, kMiss, 1, 0.3}, false},
      {{1, 0.1, 0.2, 1, 7, kMiss, 0.3}, false},
      {{1, 0.1, 0.2, 1, 7, 1, kMiss}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(mdl_draws_row_usable(&rows, c.row.data()), c.usable) << c.row[0];
}

TEST_F(DrawModel, NchoiceTestsTheIdOnly) {
  mf.nchoice_layout = 1;
  probit(3, 1);
  add_row({0.1}, 1, 1, 0);
  add_row({0.2}, 0, kMiss, 0);
  add_row({0.3}, 0, 1, 0);
  add_row({0.4}, 0, 2, 0);
  finish(DRAWS_PSEUDO, 1);
  MdlDrawRows rows;
  mdl_draws_rows(&ctx, &rows);
  EXPECT_EQ(rows.choice_pos, -1);
  EXPECT_EQ(rows.ec_count, 0);
  ASSERT_EQ(prepare(), 0);
  EXPECT_EQ(ms.draw_block_count, 2);
}

TEST_F(DrawModel, NoUsableRowFails) {
  mixed({1}, 0, 0);
  add_row({kMiss}, 1, 1, 1);
  add_row({0.2}, 0, kMiss, 2);
  finish(DRAWS_PSEUDO, 1);
  EXPECT_EQ(prepare(), 1);
  EXPECT_EQ(ctx.status, 108);
}

// --- Storage ----------------------------------------------------------------

// One normal coefficient, R = 1024, 8 rows: the array needs 64 KB, one block
// 8 KB.
TEST_F(DrawModel, StorageByMemoryBudget) {
  struct Case {
    int32_t kb;
    int32_t storage;
  };
  const Case cases[] = {{130, DRAWS_IN_MEMORY}, {128, DRAWS_IN_FILE}, {16, DRAWS_IN_FILE}, {15, DRAWS_ON_THE_FLY}};
  for (const Case& c : cases) {
    reset();
    mixed({1}, 0, 0);
    for (int i = 0; i < 8; ++i) add_row({0.5}, i % 2, 1 + i / 2, 1 + i % 2);
    finish(DRAWS_PSEUDO, 1024);
    hs.settings().mem_kb = c.kb;
    ASSERT_EQ(prepare(), 0) << c.kb;
    EXPECT_EQ(mo.draw_storage, c.storage) << c.kb;
    EXPECT_EQ(file_was_open, c.storage == DRAWS_IN_FILE) << c.kb;
    EXPECT_EQ(had_draws, c.storage != DRAWS_ON_THE_FLY) << c.kb;
    EXPECT_EQ(ms.draw_block_count, c.storage == DRAWS_ON_THE_FLY ? 0 : 4) << c.kb;
    EXPECT_EQ(stored.size(), c.storage == DRAWS_ON_THE_FLY ? 0u : 4u * 1024) << c.kb;
  }
}

TEST_F(DrawModel, RowsNotInMemoryDrawOnTheFly) {
  mixed({1}, 0, 0);
  add_decision_makers(50);
  finish(DRAWS_PSEUDO, 1024);
  mf.rows_in_memory = 0;
  ASSERT_EQ(prepare(), 0);
  EXPECT_EQ(mo.draw_storage, DRAWS_ON_THE_FLY);
  EXPECT_FALSE(had_draws);
  EXPECT_EQ(ms.random_state, 1);
}

// A failed allocation draws on the fly instead, in memory and for the
// one-block buffer alike.
TEST_F(DrawModel, FailedAllocationDrawsOnTheFly) {
  for (int32_t kb : {1000, 20}) {
    reset();
    mixed({1}, 0, 0);
    add_decision_makers(4);
    finish(DRAWS_PSEUDO, 1024);
    hs.settings().mem_kb = kb;
    hs.settings().fails = {{"alloc", 1}};
    ASSERT_EQ(prepare(), 0);
    EXPECT_EQ(mo.draw_storage, DRAWS_ON_THE_FLY) << kb;
    EXPECT_EQ(run.draws_file, nullptr) << kb;
  }
}

// The decision over (k, R, n, kb) with exact 64-bit sizes: needs around
// 2^31 and 2^32 bytes and a realistic 2.4e10 take the storage the budget
// rules give, and nothing past the allocator's 2^40 bytes is requested.
TEST(DrawPlan, Table) {
  struct Case {
    int32_t in_memory;
    int64_t k, r;
    double n;
    int32_t kb;
    int32_t storage;
    int64_t bytes;
  };
  const int32_t big = 2147483647;
  const Case cases[] = {
      {0, 1, 1024, 8, big, DRAWS_ON_THE_FLY, 0},
      {1, 1, 1024, 8, 130, DRAWS_IN_MEMORY, 65536},
      {1, 1, 1024, 8, 128, DRAWS_IN_FILE, 8192},
      {1, 1, 1024, 8, 16, DRAWS_IN_FILE, 8192},
      {1, 1, 1024, 8, 15, DRAWS_ON_THE_FLY, 0},
      // 2^31 - 8 and 2^31 + 8 bytes: need/1024 = 2097151 and 2097152.
      {1, 1, 1, 268435455, 4194304, DRAWS_IN_MEMORY, 2147483640},
      {1, 1, 1, 268435457, 4194304, DRAWS_IN_FILE, 8},
      {1, 1, 1, 268435457, 4194306, DRAWS_IN_MEMORY, 2147483656},
      // Around 2^32 bytes.
      {1, 2, 1, 268435455, 8388606, DRAWS_IN_FILE, 16},
      {1, 2, 1, 268435455, 8388608, DRAWS_IN_MEMORY, 4294967280},
      {1, 2, 1, 268435457, 8388610, DRAWS_IN_MEMORY, 4294967312},
      // n = 300000, R = 1000, d = 10: 2.4e10 bytes, 23437500 KB; one block 80000 bytes.
      {1, 10, 1000, 300000, 46875002, DRAWS_IN_MEMORY, 24000000000},
      {1, 10, 1000, 300000, 46875000, DRAWS_IN_FILE, 80000},
      {1, 10, 1000, 300000, 156, DRAWS_IN_FILE, 80000},
      {1, 10, 1000, 300000, 155, DRAWS_ON_THE_FLY, 0},
      // A block of 2^31 bytes cannot be one file record; a whole array past
      // 2^40 bytes is never asked for, however much the host reports.
      {1, 268435456, 1, 1, big, DRAWS_IN_MEMORY, 2147483648},
      {1, 268435456, 1, 600, big, DRAWS_ON_THE_FLY, 0},
      {1, 268435455, 1, 1, big, DRAWS_IN_MEMORY, 2147483640},
      {1, 268435455, 1, 600, big, DRAWS_IN_FILE, 2147483640},
      {1, 1 << 20, 1 << 20, 1e6, big, DRAWS_ON_THE_FLY, 0},
      {1, 1 << 20, 1 << 20, 1e12, big, DRAWS_ON_THE_FLY, 0},
      // Nothing to draw, and a count of rows no 64-bit product holds.
      {1, 0, 1024, 8, big, DRAWS_ON_THE_FLY, 0},
      {1, 1, 0, 8, big, DRAWS_ON_THE_FLY, 0},
      {1, 1, 1, 1e300, big, DRAWS_IN_FILE, 8},
      {1, 1, 1, 8, 0, DRAWS_IN_FILE, 8},
      {1, 1, 1024, 8, 0, DRAWS_ON_THE_FLY, 0},
  };
  for (const Case& c : cases) {
    const MdlDrawPlan plan = mdl_draws_plan(c.in_memory, c.k, c.r, c.n, c.kb);
    EXPECT_EQ(plan.storage, c.storage) << c.k << " " << c.r << " " << c.n << " " << c.kb;
    EXPECT_EQ(plan.bytes, c.bytes) << c.k << " " << c.r << " " << c.n << " " << c.kb;
    EXPECT_LE(plan.bytes, kHostAllocMaxBytes);
  }
}

// The same draws whether kept in memory, written to the draws file or
// regenerated block by block, for pseudo and Halton draws with a uniform
// coefficient and uniform components present.
TEST_F(DrawModel, AllStoragesGiveTheSameBytes) {
  struct Case {
    int32_t kind;
    std::vector<int32_t> kinds;
    int32_t normal_ecs, uniform_ecs;
  };
  const Case cases[] = {
      {DRAWS_PSEUDO, {1}, 0, 0},
      {DRAWS_HALTON, {1}, 0, 0},
      {DRAWS_PSEUDO, {2, 0, 3, 1}, 1, 2},
      {DRAWS_HALTON, {2, 0, 3, 1}, 1, 2},
  };
  for (const Case& c : cases) {
    std::vector<double> memory;
    int32_t memory_state = 0;
    for (int32_t kb : {1 << 20, 8}) {
      reset();
      mixed(c.kinds, c.normal_ecs, c.uniform_ecs);
      add_decision_makers(5);
      finish(c.kind, 64, 12345, 3);
      hs.settings().mem_kb = kb;
      ASSERT_EQ(prepare(), 0);
      ASSERT_EQ(ms.draw_block_count, 5);
      ASSERT_EQ(stored.size(), 5u * 64 * width());
      if (kb != 8) {
        ASSERT_EQ(mo.draw_storage, DRAWS_IN_MEMORY);
        memory = stored;
        memory_state = ms.random_state;
        continue;
      }
      ASSERT_EQ(mo.draw_storage, DRAWS_IN_FILE);
      EXPECT_EQ(std::memcmp(stored.data(), memory.data(), memory.size() * 8), 0);
      EXPECT_EQ(ms.random_state, memory_state);
      // Regenerated: block k from the start state, as the likelihoods make it.
      MdlDrawGen gen = mdl_draws_start(&ctx);
      std::vector<double> block(64 * width());
      for (int k = 0; k < 5; ++k) {
        ASSERT_EQ(mdl_draws_block(&ctx, &gen, block.data()), 0);
        EXPECT_EQ(std::memcmp(block.data(), memory.data() + k * block.size(), block.size() * 8), 0) << k;
      }
      if (c.kind == DRAWS_PSEUDO) {
        EXPECT_EQ(gen.seed, memory_state);
      } else {
        EXPECT_EQ(gen.index, 3.0 + 5 * 64);
      }
    }
  }
}

// Draws-file failures under the file budget: host status printed, 108.
TEST_F(DrawModel, DrawsFileFailures) {
  for (const char* entry : {"host_utility_open", "host_file_write"}) {
    reset();
    mixed({1}, 0, 0);
    add_decision_makers(3);
    finish(DRAWS_PSEUDO, 1024);
    hs.settings().mem_kb = 20;
    hs.settings().fails = {{entry, 1}};
    EXPECT_EQ(prepare(), 1) << entry;
    EXPECT_EQ(ctx.status, 108) << entry;
    EXPECT_TRUE(logged("129/9020")) << entry << ": " << log;
  }
}

// Stored probit uniforms switch the simulator to them; on the fly it draws
// with the model's kind.
TEST_F(DrawModel, ProbitSwitches) {
  for (bool in_memory : {true, false}) {
    reset();
    probit(4, 2);
    add_decision_makers(3);
    finish(DRAWS_HALTON, 5);
    mf.rows_in_memory = in_memory ? 1 : 0;
    ASSERT_EQ(prepare(), 0);
    if (!in_memory) {
      EXPECT_EQ(mo.draw_storage, DRAWS_ON_THE_FLY);
      EXPECT_EQ(ghk.draw_kind, DRAWS_HALTON);
      EXPECT_EQ(ghk.use_stored_uniforms, 0);
      continue;
    }
    EXPECT_EQ(mo.draw_storage, DRAWS_IN_MEMORY);
    EXPECT_EQ(ghk.draw_kind, 0);
    EXPECT_EQ(ghk.use_stored_uniforms, 1);
    EXPECT_EQ(width(), 2);  // blocks of 2R uniforms
    EXPECT_EQ(ms.draw_block_count, 3);
    const double* last = stored.data() + 2 * 2 * 5;
    EXPECT_EQ(last[2 * 4], num_radical_inverse(11 + 14, 2));
    EXPECT_EQ(last[2 * 4 + 1], num_radical_inverse(11 + 14, 3));
  }
}

// --- The dump ---------------------------------------------------------------

class DrawDump : public DrawModel {
 protected:
  void SetUp() override {
    DrawModel::SetUp();
    set_listing_sink([this](const std::string& s) { listing += s; });
    hs.settings().dumps = {"draws"};
  }
  void TearDown() override {
    set_listing_sink(nullptr);
    hs.settings().dumps.clear();
  }
  bool listed(const std::string& line) const { return listing.find(line + "\n") != std::string::npos; }
  std::string listing;
};

TEST_F(DrawDump, MemoryBlocksAndBases) {
  mixed({3, 2, 1}, 0, 1);
  add_decision_makers(2);
  finish(DRAWS_HALTON, 2, 1, 11);
  ASSERT_EQ(prepare(), 0);
  EXPECT_TRUE(listed("draws: storage=1 kind=2 width=4 draw_count=2 blocks=2 rand_state=1")) << listing;
  EXPECT_TRUE(listed("draws: bases=2 3 5 7")) << listing;
  EXPECT_NE(listing.find("draws: first[0]=-0.58284150727121"), std::string::npos) << listing;
  EXPECT_NE(listing.find("draws: first[1]="), std::string::npos) << listing;
  EXPECT_NE(listing.find("draws: last[1]="), std::string::npos) << listing;
}

// The file's records are read back for the view (Halton indices 11 to 13
// over three decision makers); then the probit switches.
TEST_F(DrawDump, FileRecordsAndProbitSwitches) {
  probit(4, 1);
  add_decision_makers(3);
  finish(DRAWS_HALTON, 1, 1, 11);
  hs.settings().mem_kb = 0;
  ASSERT_EQ(prepare(), 0);
  EXPECT_TRUE(listed("draws: storage=2 kind=2 width=2 draw_count=1 blocks=3 rand_state=1")) << listing;
  EXPECT_TRUE(listed("draws: bases=2 3")) << listing;
  EXPECT_TRUE(listed("draws: first[0]=0.8125 0.70370370370370372")) << listing;
  EXPECT_TRUE(listed("draws: last[0]=0.6875 0.48148148148148145")) << listing;
  EXPECT_TRUE(listed("draws: ghk draw_kind=0 use_stored_uniforms=1")) << listing;
}

}  // namespace
