// The draws made at the end of the real second pass over CSV data: grouping
// of the rows into decision makers, the storage the host's memory allows
// (rows re-read, array, one-block buffer, on the fly), the draws-file
// failures and the probit switches.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/host_vectors.h"
#include "model/mdl_draws.h"
#include "pass_fixture.h"
#include "util/util_files.h"

namespace {

// What the draws left, copied out inside the step.
struct Drawn {
  int32_t storage = 0;
  int64_t blocks = -1;
  std::vector<double> draws;  // the array, in memory storage
  int32_t ghk_kind = -1;
  int32_t ghk_stored = -1;
  int32_t rand_state = 0;
  int32_t status = -1;
};

class DrawPasses : public PassTest {
 protected:
  // A mixed logit with the given coefficient kinds (one regressor each) and
  // R draws, or a probit (kinds empty) with its simulator's records.
  PassModel model(std::vector<int32_t> kinds, int32_t draws, int32_t kind, int32_t alternatives = 0) {
    kinds_ = std::move(kinds);
    PassModel m;
    m.type = kinds_.empty() ? MODEL_MNP : MODEL_MXL;
    m.p = kinds_.empty() ? 1 : static_cast<int32_t>(kinds_.size());
    bases_.assign(8, 0);
    m.before_second = [this, draws, kind, alternatives](ProcContext& ctx) {
      ModelState* ms = ctx.mstate;
      ctx.mopts->draw_kind = kind;
      ms->n_draws = draws;
      ms->seed = ms->random_state = 5;
      ms->halton_start = 11;
      if (kinds_.empty()) {
        ghk_ = GhkState{};
        ghk_.dim = alternatives - 1;
        ghk_.halton_bases = bases_.data();
        ms->ghk_state = &ghk_;
      } else {
        ms->draw_codes = kinds_.data();
        ms->halton_bases = bases_.data();
      }
    };
    m.after_second = [this](ProcContext& ctx) {
      const ModelState* ms = ctx.mstate;
      drawn = Drawn{};
      drawn.status = ctx.status;
      drawn.storage = ctx.mopts->draw_storage;
      drawn.blocks = ms->draw_block_count;
      drawn.rand_state = ms->random_state;
      MdlDrawLayout layout;
      mdl_draws_layout(&ctx, &layout);
      if (drawn.status == 0 && drawn.storage == DRAWS_IN_MEMORY) {
        const double* d = static_cast<const double*>(ms->stored_draws);
        drawn.draws.assign(d, d + ms->draw_block_count * layout.draw_count * layout.width);
      }
      if (ms->ghk_state != nullptr) {
        drawn.ghk_kind = ms->ghk_state->draw_kind;
        drawn.ghk_stored = ms->ghk_state->use_stored_uniforms;
      }
      // The block the likelihoods regenerate for decision maker 2.
      MdlDrawGen gen = mdl_draws_start(&ctx);
      third.assign(static_cast<size_t>(layout.draw_count) * layout.width, 0.0);
      for (int k = 0; k < 3 && drawn.status == 0; ++k) mdl_draws_block(&ctx, &gen, third.data());
    };
    return m;
  }

  // x1, y, id, c rows of n decision makers with two alternatives each.
  static std::string two_alternatives(int32_t n) {
    std::ostringstream out;
    out << "x1,y,id,c\n";
    for (int32_t i = 0; i < n; ++i) out << "0.5,1," << i + 1 << ",1\n1.5,0," << i + 1 << ",2\n";
    return out.str();
  }

  Drawn drawn;
  std::vector<double> third;

 private:
  std::vector<int32_t> kinds_;
  std::vector<int32_t> bases_;
  GhkState ghk_{};
};

// A row with a missing regressor inside a decision maker neither splits it
// nor gets a block; a decision maker whose responses are all missing, between
// two others, still owns one, and the third decision maker's block is the
// one the generator gives at ordinal 2.
TEST_F(DrawPasses, DecisionMakersWhateverTheirResponses) {
  write_csv(
      "x1,y,id,c\n"
      "0.1,1,1,1\n.,0,1,2\n0.3,0,1,3\n"
      "0.4,.,2,1\n0.5,.,2,2\n0.6,.,2,3\n"
      "0.7,0,3,1\n0.8,1,3,2\n0.9,0,3,3\n");
  PassModel m = model({1}, 3, DRAWS_PSEUDO);
  PassResult r = run(m);
  ASSERT_EQ(r.second, 0) << log;
  EXPECT_EQ(r.choice_sets, 2);
  EXPECT_EQ(drawn.storage, DRAWS_IN_MEMORY);
  ASSERT_EQ(drawn.blocks, 3);
  EXPECT_EQ(std::vector<double>(drawn.draws.begin() + 6, drawn.draws.end()), third);

  // The row with the missing regressor alone: two decision makers, two blocks.
  write_csv("x1,y,id,c\n0.1,1,1,1\n.,0,1,2\n0.3,0,1,3\n0.7,0,3,1\n0.8,1,3,2\n");
  r = run(model({1}, 3, DRAWS_HALTON));
  ASSERT_EQ(r.second, 0) << log;
  EXPECT_EQ(drawn.blocks, 2);
}

// One normal coefficient, R = 1024, 8 rows: 64 KB for the array, 8 KB for
// one block; 100 rows do not fit in 4 KB and are re-read.
TEST_F(DrawPasses, StorageByHostMemory) {
  struct Case {
    int32_t decision_makers;
    int32_t kb;
    int32_t storage;
    bool rows_in_memory;
  };
  const Case cases[] = {
      {4, 130, DRAWS_IN_MEMORY, true},
      {4, 128, DRAWS_IN_FILE, true},
      {4, 16, DRAWS_IN_FILE, true},
      {4, 15, DRAWS_ON_THE_FLY, true},
      {50, 4, DRAWS_ON_THE_FLY, false},
  };
  for (const Case& c : cases) {
    write_csv(two_alternatives(c.decision_makers));
    hs.settings().mem_kb = c.kb;
    PassResult r = run(model({1}, 1024, DRAWS_PSEUDO));
    ASSERT_EQ(r.second, 0) << log;
    EXPECT_EQ(r.rows_in_memory, c.rows_in_memory) << c.kb;
    EXPECT_EQ(drawn.storage, c.storage) << c.kb;
    EXPECT_EQ(drawn.blocks, c.storage == DRAWS_ON_THE_FLY ? 0 : c.decision_makers) << c.kb;
    EXPECT_EQ(utility_files().open_files(), 0) << c.kb;
  }
}

// Declared alternatives and NOCHECKVAR: no pass file, so the draws file is
// the step's first utility file and its first write.
TEST_F(DrawPasses, DrawsFileFailuresEndTheModelWith108) {
  for (const char* entry : {"host_utility_open", "host_file_write"}) {
    write_csv(two_alternatives(4));
    PassModel m = model({1}, 1024, DRAWS_PSEUDO);
    m.declared = {1, 2};
    m.check_variables = false;
    hs.settings().mem_kb = 20;
    hs.settings().fails = {{entry, 1}};
    PassResult r = run(m);
    EXPECT_EQ(r.second, 108) << entry << "\n" << log;
    EXPECT_TRUE(logged("129/9020")) << entry << "\n" << log;
    EXPECT_EQ(utility_files().open_files(), 0) << entry;
    hs.settings().fails.clear();
  }
}

// J = 4: stored uniforms switch the simulator to them (blocks of 2R), on the
// fly it draws Halton values itself.
TEST_F(DrawPasses, ProbitSwitches) {
  std::ostringstream csv;
  csv << "x1,y,id,c\n";
  for (int32_t i = 0; i < 10; ++i)
    for (int32_t a = 1; a <= 4; ++a) csv << 0.1 * a + i << "," << (a == 1 + i % 4) << "," << i + 1 << "," << a << "\n";
  write_csv(csv.str());
  PassResult r = run(model({}, 5, DRAWS_HALTON, 4));
  ASSERT_EQ(r.second, 0) << log;
  EXPECT_EQ(drawn.storage, DRAWS_IN_MEMORY);
  EXPECT_EQ(drawn.ghk_kind, 0);
  EXPECT_EQ(drawn.ghk_stored, 1);
  EXPECT_EQ(drawn.draws.size(), 10u * 2 * 5);
  EXPECT_EQ(drawn.draws[0], 0.8125);

  hs.settings().mem_kb = 1;  // the 40 rows need 1.6 KB: they are re-read
  r = run(model({}, 5, DRAWS_HALTON, 4));
  ASSERT_EQ(r.second, 0) << log;
  EXPECT_FALSE(r.rows_in_memory);
  EXPECT_EQ(drawn.storage, DRAWS_ON_THE_FLY);
  EXPECT_EQ(drawn.ghk_kind, DRAWS_HALTON);
  EXPECT_EQ(drawn.ghk_stored, 0);
}

}  // namespace
