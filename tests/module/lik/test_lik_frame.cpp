// The choice-set frame through the conditional-logit log-likelihood: one
// table of small BY groups, each run with the rows in memory and read from
// a data set, which must give the same doubles; the NCHOICE= counter of
// reader mode; agreement with a naive evaluator on random data; the
// failures of the prediction pass, of reading and of the work pool; and the
// books the frame keeps around any model's sets.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "abi/missing.h"
#include "host/host_vectors.h"
#include "lik/lik_cl.h"
#include "lik/lik_eval.h"
#include "lik/lik_frame.h"
#include "lik_harness.h"
#include "num/num_limits.h"

namespace {

const double e = std::exp(1.0);
const double kMissing = missing_value();

struct Outcome {
  double loglik = 0;
  double null_loglik = 0;
  std::vector<PredictionRecord> records;
  std::vector<double> set_rows;
  int32_t gradient_rc = -1;
  int32_t code = -1;
};

class LikFrame : public LikTest {
 protected:
  Outcome run(const LikSpec& spec, bool reader, bool derivatives = false) {
    Outcome o;
    o.code = step([&] {
      LikHarness h(spec, reader, dir_ / "lib");
      h.ms.null_loglik = 99;  // a pass that forms it starts it at 0
      o.loglik = lik_cl_loglik(&h.ctx);
      o.null_loglik = h.ms.null_loglik;
      o.records = h.records();
      o.set_rows = h.set_rows;
      if (derivatives) o.gradient_rc = lik_cl_gradient(&h.ctx);
      host_step_end(0, 0);
    });
    return o;
  }
};

bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

void expect_close(double actual, double expected, const char* what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(same_bits(actual, kMissing)) << what << " = " << actual;
  } else {
    EXPECT_NEAR(actual, expected, 1e-13 * std::max(1.0, std::fabs(expected))) << what;
  }
}

struct FrameCase {
  const char* name;
  LikSpec spec;
  double loglik;                         // NaN: the missing value
  double null_loglik;                    // checked with fit statistics
  std::vector<PredictionRecord> records; // checked in the prediction pass
};

LikSpec spec(std::vector<std::vector<double>> obs, bool predict, bool fit, bool rank = false) {
  LikSpec s;
  s.obs = std::move(obs);
  s.b = {1.0};
  s.predict = predict;
  s.fit_statistics = fit;
  s.rank = rank;
  return s;
}

// Observations: {x, response, ID, alternative}; b = 1, so V = x.
std::vector<FrameCase> frame_cases() {
  const double s3 = 1 + e + e * e;
  return {
      {"missing regressor in the first row: skipped, no record",
       spec({{NAN, 1, 1, 1}, {0, 1, 1, 1}, {1, 0, 1, 2}}, true, true), -std::log1p(e), -std::log(2.0),
       {{1 / (1 + e), 0}, {e / (1 + e), 1}}},
      {"adjacent equal IDs form one set",
       spec({{1, 1, 1, 1}, {0, 0, 1, 2}, {0, 0, 1, 1}}, true, true), 1 - std::log(e + 2), -std::log(3.0),
       {{e / (e + 2), 1}, {1 / (e + 2), 0}, {1 / (e + 2), 0}}},
      {"an ID split by another forms two sets",
       spec({{1, 1, 2, 1}, {0, 0, 2, 2}, {0, 1, 3, 1}, {0, 0, 3, 2}, {0, 0, 2, 1}, {2, 1, 2, 2}}, false, true),
       (1 - std::log1p(e)) - std::log(2.0) + (2 - std::log1p(e * e)), -3 * std::log(2.0), {}},
      {"all-zero responses: no contribution, records written",
       spec({{1, 0, 1, 1}, {0, 0, 1, 2}, {0, 1, 2, 1}, {0, 0, 2, 2}}, true, true), -std::log(2.0), -std::log(2.0),
       {{e / (1 + e), 1}, {1 / (1 + e), 0}, {0.5, 0}, {0.5, 0}}},
      {"RANK: 1 chosen, 2 and 0.7 and -1 not",
       spec({{0, 1, 1, 1}, {1, 2, 1, 2}, {2, 0.7, 1, 3}, {0, 0, 2, 1}, {1, -1, 2, 2}}, false, true, true),
       -std::log(s3), -std::log(3.0), {}},
      {"no RANK: 2 chosen after 1 (the later wins), 0.7 not, -1 chosen",
       spec({{0, 1, 1, 1}, {1, 2, 1, 2}, {2, 0.7, 1, 3}, {0, 0, 2, 1}, {1, -1, 2, 2}}, false, true),
       (1 - std::log(s3)) + (1 - std::log1p(e)), -std::log(3.0) - std::log(2.0), {}},
      {"a missing response outside the prediction pass: row not used",
       spec({{0, 1, 1, 1}, {1, NAN, 1, 2}}, false, true), 0.0, 0.0, {}},
      {"a missing response in the prediction pass: row predicted",
       spec({{0, 1, 1, 1}, {1, NAN, 1, 2}}, true, true), -std::log1p(e), -std::log(2.0),
       {{1 / (1 + e), 0}, {e / (1 + e), 1}}},
      {"sets of 2, 3 and 4",
       spec({{0, 1, 1, 1}, {0, 0, 1, 2},
             {0, 1, 2, 1}, {0, 0, 2, 2}, {0, 0, 2, 3},
             {0, 1, 3, 1}, {0, 0, 3, 2}, {0, 0, 3, 3}, {0, 0, 3, 4}}, false, true),
       -(std::log(2.0) + std::log(3.0) + std::log(4.0)), -(std::log(2.0) + std::log(3.0) + std::log(4.0)), {}},
      {"a single chosen row", spec({{0.5, 1, 1, 1}}, true, true), 0.0, 0.0, {{1, 0.5}}},
      {"utilities 1000 and 0, the second chosen: clamped, no overflow",
       spec({{1000, 0, 1, 1}, {0, 1, 1, 2}}, true, true), std::log(kNumSqrtDblMin), -std::log(2.0),
       {{1, 1000}, {0, 0}}},
      {"utilities 0, 0, 0", spec({{0, 1, 1, 1}, {0, 0, 1, 2}, {0, 0, 1, 3}}, false, true), -std::log(3.0),
       -std::log(3.0), {}},
      {"utilities all -800", spec({{-800, 1, 1, 1}, {-800, 0, 1, 2}}, false, true), -std::log(2.0),
       -std::log(2.0), {}},
      {"a set whose responses are all missing, predicted",
       spec({{0, NAN, 1, 1}, {1, NAN, 1, 2}, {2, NAN, 1, 3}}, true, true), 0.0, 0.0,
       {{1 / s3, 0}, {e / s3, 1}, {e * e / s3, 2}}},
      {"no usable row", spec({{NAN, 1, 1, 1}, {NAN, 0, 1, 2}}, false, true), NAN, 0.0, {}},
  };
}

TEST_F(LikFrame, CasesGiveTheSameDoublesInMemoryAndReaderMode) {
  for (const FrameCase& c : frame_cases()) {
    SCOPED_TRACE(c.name);
    const Outcome mem = run(c.spec, false);
    const Outcome rd = run(c.spec, true);
    ASSERT_EQ(mem.code, 0) << log;
    ASSERT_EQ(rd.code, 0) << log;
    expect_close(mem.loglik, c.loglik, "log-likelihood");
    EXPECT_TRUE(same_bits(mem.loglik, rd.loglik)) << mem.loglik << " " << rd.loglik;
    if (c.spec.fit_statistics) expect_close(mem.null_loglik, c.null_loglik, "null log-likelihood");
    EXPECT_TRUE(same_bits(mem.null_loglik, rd.null_loglik));
    ASSERT_EQ(mem.records.size(), c.records.size());
    ASSERT_EQ(rd.records.size(), c.records.size());
    double sum = 0;
    for (size_t i = 0; i < c.records.size(); ++i) {
      expect_close(mem.records[i].probability, c.records[i].probability, "probability");
      expect_close(mem.records[i].linear_predictor, c.records[i].linear_predictor, "linear predictor");
      EXPECT_EQ(std::memcmp(&mem.records[i], &rd.records[i], sizeof(PredictionRecord)), 0) << i;
      sum += mem.records[i].probability;
    }
    // Each set's records sum to 1.
    if (!c.records.empty()) {
      EXPECT_NEAR(sum, std::round(sum), 1e-14);
    }
  }
}

TEST_F(LikFrame, PlainEvaluationLeavesNullLoglikAlone) {
  LikSpec s = spec({{0, 1, 1, 1}, {0, 0, 1, 2}}, false, false);
  const Outcome o = run(s, false);
  EXPECT_EQ(o.null_loglik, 99);
  EXPECT_NEAR(o.loglik, -std::log(2.0), 1e-15);
}

// Under NCHOICE= the reader numbers the observations 1, 2, 3, 1, ... in
// slot 0, the skipped one included.
TEST_F(LikFrame, NchoiceCounterCountsSkippedRows) {
  LikSpec s;
  s.nchoice = true;
  s.alt_count = 3;
  s.b = {1.0};
  s.obs = {{0, 1, 1}, {0, 0, 1}, {0, 0, 1}, {NAN, 0, 2}, {0, 1, 2}, {1, 0, 2}};
  const Outcome rd = run(s, true);
  const Outcome mem = run(s, false);
  ASSERT_EQ(rd.code, 0) << log;
  const int32_t width = 1 + 1 + 2;
  EXPECT_EQ(rd.set_rows[0], 2);  // the last set's rows are observations 5 and 6
  EXPECT_EQ(rd.set_rows[width], 3);
  EXPECT_EQ(rd.set_rows[width + 1], 1);
  EXPECT_NEAR(rd.loglik, -std::log(3.0) - std::log1p(e), 1e-14);
  EXPECT_TRUE(same_bits(mem.loglik, rd.loglik));
}

// A naive evaluator: per set, V_c - ln sum exp(V_j).
// Every count of regressors from 1 to 18, on both sides of the lengths
// whose utility is written out in full.
TEST_F(LikFrame, RandomDataMatchNaiveEvaluator) {
  std::mt19937 gen(20261215);
  std::uniform_real_distribution<double> u(-2, 2);
  std::uniform_int_distribution<int> size(1, 5), pick(0, 4);
  for (int32_t k = 1; k <= 18; ++k) {
    LikSpec s;
    s.k = k;
    s.alt_count = 5;
    for (int32_t i = 0; i < k; ++i) s.b.push_back(u(gen) / k);
    double expected = 0;
    for (int id = 1; id <= 200; ++id) {
      const int n = size(gen);
      const int c = pick(gen) % n;
      double sum = 0, vc = 0;
      for (int j = 0; j < n; ++j) {
        std::vector<double> o;
        double v = 0;
        for (int32_t i = 0; i < k; ++i) {
          o.push_back(u(gen) * (i % 3 == 0 ? 3 : 1));
          v += o.back() * s.b[static_cast<size_t>(i)];
        }
        o.insert(o.end(), {j == c ? 1.0 : 0.0, double(id), double(j + 1)});
        sum += std::exp(v);
        if (j == c) vc = v;
        s.obs.push_back(o);
      }
      expected += vc - std::log(sum);
    }
    for (bool reader : {false, true}) {
      const Outcome o = run(s, reader);
      EXPECT_NEAR(o.loglik, expected, 1e-12 * std::fabs(expected)) << k << " regressors, reader " << reader;
    }
  }
}

// J usable rows and a row whose only missing value is its response: that
// row joins the set in the prediction pass only.
TEST_F(LikFrame, PredictionPassRefusesSetsLargerThanJ) {
  LikSpec s = spec({{0, 1, 1, 1}, {1, 0, 1, 2}, {2, NAN, 1, 1}}, true, true);
  s.alt_count = 2;
  for (bool reader : {false, true}) {
    const Outcome o = run(s, reader);
    EXPECT_EQ(o.code, 1020);
    EXPECT_TRUE(logged("ERROR: [688/348]")) << log;
  }
  s.predict = false;
  const Outcome o = run(s, false);
  EXPECT_EQ(o.code, 0);
  EXPECT_NEAR(o.loglik, -std::log1p(e), 1e-14);
}

// Outside the prediction pass such data never come from the data passes;
// the evaluation fails instead of writing past J rows.
// With assertions the program stops there.
TEST_F(LikFrame, OtherPassesFailOnSetsLargerThanJ) {
  LikSpec s = spec({{0, 1, 1, 1}, {1, 0, 1, 2}, {2, 0, 1, 3}}, false, true);
  s.alt_count = 2;
  for (bool reader : {false, true}) {
    // The pass fails and the step goes on, in every build.
    const Outcome o = run(s, reader, true);
    EXPECT_EQ(o.code, 0) << log;
    EXPECT_TRUE(same_bits(o.loglik, kMissing));
    EXPECT_EQ(o.gradient_rc, 1);
  }
}

TEST_F(LikFrame, FailedPredictionWriteEndsTheStep) {
  hs.settings().fails = {{"host_file_write", 2}};
  const Outcome o = run(spec({{0, 1, 1, 1}, {1, 0, 1, 2}}, true, true), false);
  EXPECT_EQ(o.code, 1020);
}

TEST_F(LikFrame, FailedReadFailsTheEvaluation) {
  hs.settings().options["DSPATH"] = "entries";
  LikSpec s = spec({{0, 1, 1, 1}, {1, 0, 1, 2}, {0, 1, 2, 1}, {1, 0, 2, 2}}, false, false);
  // Each of the two evaluations reads four observations; the 2nd and the 6th read fail.
  hs.settings().fails = {{"host_ds_read_next", 2}};
  Outcome o = run(s, true, true);
  EXPECT_EQ(o.code, 0) << log;
  EXPECT_TRUE(same_bits(o.loglik, kMissing));
  hs.settings().fails = {{"host_ds_read_next", 6}};
  o = run(s, true, true);
  EXPECT_NEAR(o.loglik, 2 * -std::log1p(e), 1e-14);
  EXPECT_EQ(o.gradient_rc, 1);
  hs.settings().options.erase("DSPATH");
}

// A group shorter than the observations the first pass counted: the
// evaluation fails rather than reusing the last row.
TEST_F(LikFrame, ShortGroupFailsTheEvaluation) {
  const int32_t code = step([&] {
    LikHarness h(spec({{0, 1, 1, 1}, {1, 0, 1, 2}}, false, false), true, dir_ / "lib");
    h.ms.group_obs = 3;
    EXPECT_TRUE(same_bits(lik_cl_loglik(&h.ctx), kMissing));
    EXPECT_EQ(lik_cl_gradient(&h.ctx), 1);
    host_step_end(0, 0);
  });
  EXPECT_EQ(code, 0) << log;
}

TEST_F(LikFrame, EvaluationsTakeNoPoolMemoryAfterTheFirst) {
  LikSpec s = spec({{0, 1, 1, 1}, {1, 0, 1, 2}, {0, 0, 2, 1}, {2, 1, 2, 2}}, true, true);
  s.outer = true;
  for (bool reader : {false, true}) {
    const int32_t code = step([&] {
      LikHarness h(s, reader, dir_ / "lib");
      lik_cl_loglik(&h.ctx);
      const int64_t blocks = h.pool_blocks();
      EXPECT_GT(blocks, 0);
      for (int i = 0; i < 1000; ++i) {
        lik_cl_loglik(&h.ctx);
        lik_cl_gradient(&h.ctx);
        lik_cl_hessian(&h.ctx);
        lik_cl_basic_loglik(&h.ctx);
        lik_cl_basic_gradient(&h.ctx);
      }
      EXPECT_EQ(h.pool_blocks(), blocks);
      // Every prediction pass rewrote the file from its start.
      EXPECT_EQ(h.records().size(), 4u);
      host_step_end(0, 0);
    });
    EXPECT_EQ(code, 0) << log;
  }
}

// The block index of each closed set: runs of rows usable without their
// response, one per key value, counted whatever the response and whether
// the set forms. Observations: {x, response, ID, alternative}.
struct BlockSeen {
  int64_t total = -1;
  std::vector<int64_t> blocks;
  std::vector<int32_t> sizes;
};

int32_t record_block(LikPass* pass, void* data) {
  auto* seen = static_cast<BlockSeen*>(data);
  seen->blocks.push_back(pass->draw_block);
  seen->sizes.push_back(pass->n);
  return 0;
}

TEST_F(LikFrame, SetsKnowTheirDecisionMakersDrawBlock) {
  // ID 1; ID 2 lacks every response; a row of ID 3 lacks its regressor (no
  // run of its own, nor a break of ID 3's run); ID 4 lacks its key on one
  // row; ID 5 has one row without response.
  LikSpec s = spec({{0, 1, 1, 1}, {1, 0, 1, 2},
                    {0, NAN, 2, 1}, {1, NAN, 2, 2},
                    {NAN, 1, 3, 1}, {0, 1, 3, 2}, {1, 0, 3, 1},
                    {0, 0, NAN, 1}, {0, 1, 4, 2},
                    {0, NAN, 5, 1}, {2, 1, 5, 2}},
                   false, false);
  struct Want {
    bool test_response;
    std::vector<int64_t> blocks;
    std::vector<int32_t> sizes;
  };
  for (const Want& want : {Want{true, {0, 2, 3, 4}, {2, 2, 1, 1}}, Want{false, {0, 1, 2, 3, 4}, {2, 2, 2, 1, 2}}}) {
    for (bool reader : {false, true}) {
      SCOPED_TRACE(std::string(want.test_response ? "response tested" : "response not tested") +
                   (reader ? ", reader" : ", memory"));
      BlockSeen seen;
      const int32_t code = step([&] {
        LikHarness h(s, reader, dir_ / "lib");
        LikModel model{};
        model.close_set = record_block;
        model.data = &seen;
        model.test_response = want.test_response ? 1 : 0;
        model.work_n = 1;
        LikPass pass{};
        EXPECT_EQ(lik_frame_run(&h.ctx, &model, &pass), 0);
        seen.total = pass.draw_blocks;
        host_step_end(0, 0);
      });
      ASSERT_EQ(code, 0) << log;
      EXPECT_EQ(seen.total, 5);
      EXPECT_EQ(seen.blocks, want.blocks);
      EXPECT_EQ(seen.sizes, want.sizes);
    }
  }
}

}  // namespace

namespace {

// What a model sees of each closed set: its rows, chosen row and draw block.
struct SeenSet {
  int32_t n, chosen;
  int64_t block;
};

int32_t record_set(LikPass* pass, void* data) {
  static_cast<std::vector<SeenSet>*>(data)->push_back({pass->n, pass->chosen, pass->draw_block});
  return 0;
}

TEST_F(LikFrame, SetsTakeTheOrdinalOfTheirDecisionMaker) {
  // Decision makers 1..5: 2 has no response (a run of its own but no set
  // outside the prediction pass), 3's first row lacks its extra column
  // (neither a set row nor a run), 4's only row lacks a regressor.
  LikSpec s;
  s.extra = 1;
  s.obs = {{0, 1, 1, 1, 0},   {1, 0, 1, 2, 0},   {0, NAN, 2, 1, 0}, {1, NAN, 2, 2, 0},
           {0, 1, 3, 1, NAN}, {1, 0, 3, 2, 0},   {2, 1, 3, 3, 0},   {NAN, 1, 4, 1, 0},
           {0, 0, 5, 1, 0},   {1, 1, 5, 2, 0}};
  for (bool reader : {false, true}) {
    for (bool all_rows : {false, true}) {
      SCOPED_TRACE(std::string(reader ? "reader" : "memory") + (all_rows ? ", responses untested" : ""));
      std::vector<SeenSet> seen;
      int64_t blocks = -1;
      const int32_t code = step([&] {
        LikHarness h(s, reader, dir_ / "lib");
        LikModel model{};
        model.close_set = record_set;
        model.data = &seen;
        model.test_response = all_rows ? 0 : 1;
        model.work_n = 1;
        model.tested_offset = 4;
        model.tested_count = 1;
        LikPass pass{};
        EXPECT_EQ(lik_frame_run(&h.ctx, &model, &pass), 0);
        blocks = pass.draw_blocks;
        host_step_end(0, 0);
      });
      EXPECT_EQ(code, 0) << log;
      std::vector<SeenSet> want = {{2, 0, 0}, {2, 1, 2}, {2, 1, 3}};
      if (all_rows) want.insert(want.begin() + 1, SeenSet{2, -1, 1});
      ASSERT_EQ(seen.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(seen[i].n, want[i].n) << i;
        EXPECT_EQ(seen[i].chosen, want[i].chosen) << i;
        EXPECT_EQ(seen[i].block, want[i].block) << i;
      }
      EXPECT_EQ(blocks, 4);
    }
  }
}

}  // namespace

// What the frame does around a model's sets, whatever the model: each case
// closes its sets with a fixed term (or fails them) and says what the
// objective, the null-model term and the gradient sums are afterwards.
TEST_F(LikFrame, TheFrameKeepsTheBooksOfEveryPass) {
  struct Case {
    const char* name;
    uint32_t mask;
    uint8_t null_term;
    bool outer;
    double term;       // added to loglik per set
    bool fail;         // close_set fails
    int32_t rc;
    double objective;  // NaN: the missing value; -7 left alone
    double null_loglik;
    double sums;       // the gradient and outer products afterwards
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"finite log-likelihood handed over", kLikValue, 1, false, -0.5, false, 0, -1.0, 0.0, -7.0},
      {"no null-model term: it is left alone", kLikValue, 0, false, -0.5, false, 0, -1.0, 99.0, -7.0},
      {"infinite log-likelihood: failure, objective missing", kLikValue, 1, false, -inf, false, 1, NAN, 0.0, -7.0},
      {"NaN log-likelihood: failure, objective missing", kLikValue, 1, false, NAN, false, 1, NAN, 0.0, -7.0},
      {"failed set: failure, objective missing", kLikValue, 1, false, -0.5, true, 1, NAN, 0.0, -7.0},
      {"gradient pass: sums zeroed, objective untouched", kLikGradient, 1, false, -inf, false, 0, -7.0, 99.0, 0.0},
      {"gradient pass with outer products", kLikGradient, 0, true, -0.5, false, 0, -7.0, 99.0, 0.0},
      {"both: sums zeroed, objective handed over", kLikValue | kLikGradient, 1, true, -0.5, false, 0, -1.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LikSpec s = spec({{0, 1, 1, 1}, {0, 0, 1, 2}, {0, 1, 2, 1}, {0, 0, 2, 2}}, false, true);
    s.outer = c.outer;
    int32_t rc = -1;
    std::vector<double> gradient, outer;
    double objective = 0, null_loglik = 0;
    LikPass pass{};
    const int32_t code = step([&] {
      LikHarness h(s, false, dir_ / "lib");
      h.ms.null_loglik = 99;
      h.mo.objective = -7;
      LikModel model{};
      model.close_set = [](LikPass* p, void* data) {
        const Case& k = *static_cast<const Case*>(data);
        p->loglik += k.term;
        return k.fail ? 1 : 0;
      };
      model.data = const_cast<Case*>(&c);
      model.test_response = 1;
      model.work_n = h.n;
      model.mask = c.mask;
      model.null_term = c.null_term;
      rc = lik_frame_run(&h.ctx, &model, &pass);
      objective = h.mo.objective;
      null_loglik = h.ms.null_loglik;
      gradient.assign(h.gradient.begin(), h.gradient.begin() + h.n);
      outer.assign(h.outer.begin(), h.outer.begin() + h.n * (h.n + 1) / 2);
      host_step_end(0, 0);
    });
    EXPECT_EQ(code, 0) << log;
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(pass.completed, c.fail ? 0 : 1);
    if (std::isnan(c.objective)) {
      EXPECT_TRUE(same_bits(objective, kMissing)) << objective;
    } else {
      EXPECT_EQ(objective, c.objective);
    }
    EXPECT_EQ(null_loglik, c.null_loglik);
    for (double g : gradient) EXPECT_EQ(g, c.sums);
    for (double o : outer) EXPECT_EQ(o, c.outer ? c.sums : -7.0);
  }
}
