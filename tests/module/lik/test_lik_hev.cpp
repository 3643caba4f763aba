// Heteroscedastic extreme value log-likelihood and prediction records: one
// table of small BY groups, each run with the rows in memory and read from
// a data set (the two must give the same doubles), checked against the
// model's closed cases, a naive evaluator and each other; the scale layout
// and the clamp of the inverse scale; the set-size check of the prediction
// pass.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <map>

#include "abi/missing.h"
#include "host/host_vectors.h"
#include "lik/lik_hev.h"
#include "lik/lik_hev_set.h"
#include "lik_harness.h"
#include "lik_hev_support.h"

namespace {

// Compares bit patterns because == rejects a NaN against itself and takes 0.0 and -0.0 as equal;
// here a NaN matches only one with the same payload.
bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

bool is_missing_bits(double v) { return same_bits(v, missing_value()); }

// What one run leaves behind, copied out because the harness dies with the step. A step that ends
// early leaves the remaining fields at these defaults, so a gradient_rc of -1 means the gradient
// was not evaluated.
struct Outcome {
  double loglik = 0;
  int32_t gradient_rc = -1;
  double sum_weights = 0;
  std::vector<double> nodes, weights;
  std::vector<PredictionRecord> records;
  int32_t code = -1;
};

class LikHev : public LikTest {
 protected:
  Outcome run(const LikSpec& spec, bool reader) {
    Outcome o;
    o.code = step([&] {
      LikHarness h(spec, reader, dir_ / "lib");
      // Runs before the copies below, so the records, nodes and weights are those this evaluation
      // leaves.
      o.loglik = lik_hev_loglik(&h.ctx);
      o.records = h.records();
      for (double w : h.weights) o.sum_weights += w;
      o.nodes = h.nodes;
      o.weights = h.weights;
      // A prediction spec skips the gradient. gradient_rc then stays -1 in both row modes, and the
      // table test can still compare the two.
      if (!spec.predict) o.gradient_rc = lik_hev_gradient(&h.ctx);
      host_step_end(0, 0);
    });
    return o;
  }
};

// Works on differences from v[i], the row itself adding exp(0) = 1. For {0, ln 2, ln 2} and i = 0
// the sum is 1 + 2 + 2 = 5, giving 0.2.
double cl_prob(const std::vector<double>& v, size_t i) {
  double s = 0.0;
  for (double u : v) s += std::exp(u - v[i]);
  return 1.0 / s;
}

// Utilities 0 and d for a chosen first row: the conditional-logit
// probability of the first is 1/(1 + e^d).
LikSpec two_rows(double d, int32_t integrate) {
  // The first value is the regressor's coefficient and the second the scale of alternative 2;
  // alternative 1 has unit scale. With d = ln 99 the first row's probability is 1/(1 + 99) = 0.01.
  LikSpec s = hev_spec(1, {1, 2}, {1.0, 1.0});
  s.integrate = integrate;
  s.obs = {hev_obs({0.0}, 1, 1, 1), hev_obs({d}, 0, 1, 2)};
  return s;
}

// The spec is built by a function, so a run starts from fresh data. The check gets the outcome of
// the in-memory run; the table test compares the reader's outcome with it beforehand.
struct Case {
  const char* name;
  std::function<LikSpec()> spec;
  std::function<void(const Outcome&)> check;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"one row: the sum of the weights",
       [] {
         LikSpec s = hev_spec(1, {1, 2, 3}, {0.4, 0.7, 1.9});
         s.obs = {hev_obs({1.5}, 1, 1, 3)};
         return s;
       },
       [](const Outcome& o) {
         // With no other row in the set nothing multiplies the weights, so the rule's probability
         // is their plain sum. The test uses the sum as the harness holds it instead of assuming
         // 1.
         EXPECT_LT(std::fabs(o.loglik - std::log(o.sum_weights)), 1e-13);
         EXPECT_EQ(o.gradient_rc, 0);
       }},
      {"one row, adaptive: P = 1",
       [] {
         LikSpec s = hev_spec(1, {1, 2, 3}, {0.4, 0.7, 1.9});
         s.integrate = INTEGRATE_HARDY;
         s.obs = {hev_obs({1.5}, 1, 1, 2)};
         return s;
       },
       [](const Outcome& o) { EXPECT_LT(std::fabs(std::exp(o.loglik) - 1.0), 1e-4); }},
      {"unit scales give the conditional logit",
       [] {
         LikSpec s = hev_spec(1, {1, 2, 3}, {1.0, 1.0, 1.0});
         // Chosen probabilities 0.2 to 0.6.
         s.obs = {hev_obs({0.0}, 1, 1, 1), hev_obs({std::log(2.0)}, 0, 1, 2), hev_obs({std::log(2.0)}, 0, 1, 3),
                  hev_obs({0.3}, 0, 2, 1), hev_obs({0.3 + std::log(1.5)}, 1, 2, 2),
                  hev_obs({-0.2}, 1, 3, 2), hev_obs({-0.2 - std::log(1.5)}, 0, 3, 3)};
         return s;
       },
       [](const Outcome& o) {
         // The chosen probabilities are 1/(1 + 2 + 2) = 0.2, 1.5/2.5 = 0.6 and 1/(1 + 1/1.5) =
         // 0.6, so the total is ln 0.072, about -2.631. The second and third sets each lack one
         // alternative, so a row's scale has to follow its alternative and not its place in the
         // set.
         const double cl = std::log(cl_prob({0, std::log(2.0), std::log(2.0)}, 0)) +
                           std::log(cl_prob({0.3, 0.3 + std::log(1.5)}, 1)) +
                           std::log(cl_prob({-0.2, -0.2 - std::log(1.5)}, 0));
         // The tolerance is 1e-12 for each of the three sets.
         EXPECT_NEAR(o.loglik, cl, 1e-12 * 3);
       }},
      {"unit scales, adaptive",
       [] {
         LikSpec s = hev_spec(1, {1, 2, 3}, {1.0, 1.0, 1.0});
         s.integrate = INTEGRATE_HARDY;
         // The first set of the previous case again, with probability 0.2. The adaptive integral
         // is held to 1e-4, far looser than the fixed rule's 1e-12.
         s.obs = {hev_obs({0.0}, 1, 1, 1), hev_obs({std::log(2.0)}, 0, 1, 2), hev_obs({std::log(2.0)}, 0, 1, 3)};
         return s;
       },
       [](const Outcome& o) { EXPECT_NEAR(std::exp(o.loglik), 0.2, 1e-4); }},
      {"P = 0.01: the 40-point rule's bias",
       [] { return two_rows(std::log(99.0), INTEGRATE_LAGUERRE); },
       [](const Outcome& o) { EXPECT_NEAR(std::exp(o.loglik), 0.0025797, 5e-8); }},
      {"random sets against the naive evaluator",
       [] { return random_hev_spec(11, 2, 24); },
       [](const Outcome& o) {
         // Rebuilt with the arguments the case's spec used; the two calls must yield identical
         // data. The naive evaluator also takes the run's own nodes and weights, so both sides
         // share the rule's bias and can agree to 1e-12.
         const LikSpec s = random_hev_spec(11, 2, 24);
         // b[0] and b[1] are the coefficients of the two regressors, so the scales start at b[2].
         // Alternative 1 has the unit scale and takes no parameter.
         const std::map<int32_t, double> scale{{1, 1.0}, {2, s.b[2]}, {3, s.b[3]}, {4, s.b[4]}};
         const double naive = naive_hev_loglik(s, scale, o.nodes, o.weights);
         EXPECT_NEAR(o.loglik, naive, 1e-12 * std::fabs(naive));
         EXPECT_EQ(o.gradient_rc, 0);
       }},
      {"UNITSCALE=(3) of four: positions 0, 1, 3 take b[L], b[L+1], b[L+2]",
       [] {
         LikSpec s = random_hev_spec(12, 2, 24);
         s.unit_scales = {3};
         return s;
       },
       [](const Outcome& o) {
         LikSpec s = random_hev_spec(12, 2, 24);
         // Fixing alternative 3 instead of 1 still leaves three free scales, so b keeps its length
         // while its entries move: b[2] now belongs to alternative 1 and b[3] to alternative 2,
         // and b[4] stays with alternative 4.
         const std::map<int32_t, double> scale{{1, s.b[2]}, {2, s.b[3]}, {3, 1.0}, {4, s.b[4]}};
         const double naive = naive_hev_loglik(s, scale, o.nodes, o.weights);
         EXPECT_NEAR(o.loglik, naive, 1e-12 * std::fabs(naive));
         EXPECT_EQ(o.gradient_rc, 0);
       }},
      {"a stray alternative: no log-likelihood, no gradient",
       [] {
         LikSpec s = random_hev_spec(13, 1, 8);
         // Alternative 7 has no scale in this model. The next row is the chosen one of the same
         // set, so the set counts towards the log-likelihood and the whole evaluation fails,
         // whatever the other sets give.
         s.obs.push_back(hev_obs({0.5}, 0, 99, 7));
         s.obs.push_back(hev_obs({0.1}, 1, 99, 2));
         return s;
       },
       [](const Outcome& o) {
         EXPECT_TRUE(is_missing_bits(o.loglik)) << o.loglik;
         EXPECT_EQ(o.gradient_rc, 1);
       }},
      {"a stray alternative in a set without a chosen row: its records missing, the next set's formed",
       [] {
         LikSpec s = hev_spec(1, {1, 2, 3}, {0.5, 1.2, 0.8});
         s.predict = true;
         // Neither row of the first set has a response, so the stray alternative 7 spoils that
         // set's records but not the log-likelihood, unlike in the case before.
         s.obs = {hev_obs({0.2}, NAN, 1, 1), hev_obs({0.4}, NAN, 1, 7),
                  hev_obs({0.1}, 1, 2, 2), hev_obs({0.6}, 0, 2, 3)};
         return s;
       },
       [](const Outcome& o) {
         ASSERT_EQ(o.records.size(), 4u);
         // Both records are missing, including that of the valid alternative 1. They are still
         // written, so the second set's records stay at positions 2 and 3.
         for (int r = 0; r < 2; ++r) {
           EXPECT_TRUE(is_missing_bits(o.records[r].probability));
           EXPECT_TRUE(is_missing_bits(o.records[r].linear_predictor));
         }
         // Two separately integrated probabilities, each allowed an error of 1e-4. The linear
         // predictor below is 0.5 * 0.6 = 0.3.
         EXPECT_NEAR(o.records[2].probability + o.records[3].probability, 1.0, 2e-4);
         EXPECT_DOUBLE_EQ(o.records[3].linear_predictor, 0.3);
         EXPECT_FALSE(is_missing_bits(o.loglik));
       }},
      {"predictions after a Laguerre log-likelihood are adaptive",
       [] {
         LikSpec s = two_rows(std::log(99.0), INTEGRATE_LAGUERRE);
         s.predict = true;
         return s;
       },
       [](const Outcome& o) {
         // One run shows both integrators: the log-likelihood keeps the 40-point rule's 0.0025797,
         // while the record for the same row comes close to the true 0.01.
         EXPECT_NEAR(std::exp(o.loglik), 0.0025797, 5e-8);
         ASSERT_EQ(o.records.size(), 2u);
         EXPECT_NEAR(o.records[0].probability, 0.01, 1e-4);
         EXPECT_NEAR(o.records[1].probability, 0.99, 1e-4);
         EXPECT_DOUBLE_EQ(o.records[1].linear_predictor, std::log(99.0));
       }},
      {"a set whose responses are all missing gets n records",
       [] {
         LikSpec s = hev_spec(1, {1, 2, 3}, {0.7, 1.3, 0.6});
         s.predict = true;
         s.obs = {hev_obs({0.2}, NAN, 1, 1), hev_obs({-0.4}, NAN, 1, 2), hev_obs({1.0}, NAN, 1, 3)};
         return s;
       },
       [](const Outcome& o) {
         EXPECT_EQ(o.loglik, 0.0) << "no set with a chosen row adds to the log-likelihood";
         ASSERT_EQ(o.records.size(), 3u);
         double total = 0.0;
         for (const auto& r : o.records) total += r.probability;
         EXPECT_NEAR(total, 1.0, 3e-4);
       }},
  };
  return table;
}

TEST_F(LikHev, TableMemoryAndReaderAgree) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const LikSpec spec = c.spec();
    const Outcome memory = run(spec, false);
    const Outcome reader = run(spec, true);
    ASSERT_EQ(memory.code, 0) << log;
    ASSERT_EQ(reader.code, 0) << log;
    EXPECT_TRUE(same_bits(memory.loglik, reader.loglik)) << memory.loglik << " vs " << reader.loglik;
    EXPECT_EQ(memory.gradient_rc, reader.gradient_rc);
    // A fatal check, since the loop below indexes both vectors by the same r.
    ASSERT_EQ(memory.records.size(), reader.records.size());
    for (size_t r = 0; r < memory.records.size(); ++r) {
      EXPECT_TRUE(same_bits(memory.records[r].probability, reader.records[r].probability)) << r;
      EXPECT_TRUE(same_bits(memory.records[r].linear_predictor, reader.records[r].linear_predictor)) << r;
    }
    // Checking the in-memory outcome is enough once the two agree bit for bit. An ASSERT that
    // fails inside a check returns from that check alone, and the loop goes on to the next case.
    c.check(memory);
  }
}

// The rows a prediction treats as the others: without RANK a row whose
// response is missing stays out of them while another row is predicted
// (it does not truncate to 0); under RANK the chosen row becomes 9.0 and
// every other rank stays among them, so ranks 1, 2, 3 predict like 1, 0, 0.
TEST_F(LikHev, PredictionResponsesFollowTheChosenTest) {
  LikSpec base = hev_spec(1, {1, 2, 3}, {0.9, 1.4, 0.7});
  base.predict = true;
  base.obs = {hev_obs({0.3}, 1, 1, 1), hev_obs({-0.2}, 0, 1, 2), hev_obs({0.5}, NAN, 1, 3)};
  LikSpec without = base;
  without.obs.pop_back();
  LikSpec alone = base;  // the missing row predicted against the other two
  alone.obs = {hev_obs({0.3}, 0, 1, 1), hev_obs({-0.2}, 0, 1, 2), hev_obs({0.5}, 1, 1, 3)};
  const Outcome with_missing = run(base, false);
  const Outcome two = run(without, false);
  const Outcome third = run(alone, false);
  ASSERT_EQ(with_missing.records.size(), 3u);
  ASSERT_EQ(two.records.size(), 2u);
  ASSERT_EQ(third.records.size(), 3u);
  // The first two rows must come out as if the third were not there, so they already sum to about
  // 1. The third is predicted against both of them, which takes this set's total above 1.
  for (int r = 0; r < 2; ++r) EXPECT_TRUE(same_bits(with_missing.records[r].probability, two.records[r].probability));
  EXPECT_TRUE(same_bits(with_missing.records[2].probability, third.records[2].probability));

  LikSpec ranked = base;
  ranked.rank = true;
  // The copy of base keeps its predict flag, so the comparison covers the records as well as the
  // log-likelihood, this time with the rows read from the data set.
  ranked.obs = {hev_obs({0.3}, 1, 1, 1), hev_obs({-0.2}, 2, 1, 2), hev_obs({0.5}, 3, 1, 3)};
  LikSpec plain = ranked;
  plain.rank = false;
  plain.obs = {hev_obs({0.3}, 1, 1, 1), hev_obs({-0.2}, 0, 1, 2), hev_obs({0.5}, 0, 1, 3)};
  const Outcome r = run(ranked, true);
  const Outcome p = run(plain, true);
  EXPECT_TRUE(same_bits(r.loglik, p.loglik));
  ASSERT_EQ(r.records.size(), 3u);
  for (int j = 0; j < 3; ++j) EXPECT_TRUE(same_bits(r.records[j].probability, p.records[j].probability)) << j;
}

TEST_F(LikHev, PredictionPassRefusesASetLargerThanJ) {
  LikSpec s = hev_spec(1, {1, 2}, {0.5, 1.0});
  s.predict = true;
  // The third row repeats alternative 2, so its alternative is a listed one and it is the count of
  // 3 rows against J = 2 that ends the step.
  s.obs = {hev_obs({0.1}, 1, 1, 1), hev_obs({0.2}, 0, 1, 2), hev_obs({0.3}, 0, 1, 2)};
  for (bool reader : {false, true}) {
    const Outcome o = run(s, reader);
    EXPECT_EQ(o.code, 1020);
    EXPECT_TRUE(logged("688/348")) << log;
  }
}

TEST(LikHevScales, LayoutByUnitScaleList) {
  const std::vector<int32_t> alts{2, 5, 7, 9};
  struct Row {
    std::vector<int32_t> unit;
    std::vector<int32_t> params;
  };
  // A params entry is the index of the alternative's scale among the free ones, or kHevUnitScale.
  // Free indices run in the order of alts, whatever the order of the list: {9, 5} leaves 2 and 7
  // with indices 0 and 1.
  const std::vector<Row> rows = {
      {{}, {kHevUnitScale, 0, 1, 2}},
      {{2}, {kHevUnitScale, 0, 1, 2}},  // the first listed: as no list
      {{7}, {0, 1, kHevUnitScale, 2}},
      {{9, 5}, {0, kHevUnitScale, 1, kHevUnitScale}},
  };
  for (const Row& r : rows) {
    // Filled with 99, which is no expected entry, so a position the layout leaves unwritten fails
    // the comparison.
    std::vector<int32_t> got(4, 99);
    const int32_t count = lik_hev_scale_layout(alts.data(), 4, r.unit.empty() ? nullptr : r.unit.data(),
                                               static_cast<int32_t>(r.unit.size()), got.data());
    EXPECT_EQ(got, r.params);
    // Without a list the first alternative still gets the unit scale, hence 3 free scales and not
    // 4. With a list the count is 4 less its length, such as 2 for {9, 5}.
    EXPECT_EQ(count, r.unit.empty() ? 3 : 4 - static_cast<int32_t>(r.unit.size()));
  }
}

TEST(LikHevScales, InverseScaleAndItsClamp) {
  double rate = 0.0;
  // With the flag set, a scale s under 1e-7 gives s * 1e14, here 5e6, instead of 1/s = 2e7. The
  // two formulas meet at s = 1e-7, where both give 1e7.
  EXPECT_DOUBLE_EQ(lik_hev_inverse_scale(5e-8, true, &rate), 5e6);
  // The rate is the derivative with its sign reversed: 1/s² for 1/s, as in 1/0.25 = 4 below, and
  // -1e14 on the clamped branch, where the result grows with s.
  EXPECT_DOUBLE_EQ(rate, -1e14);
  EXPECT_DOUBLE_EQ(lik_hev_inverse_scale(5e-8, false, &rate), 2e7);
  EXPECT_DOUBLE_EQ(rate, 4e14);
  EXPECT_DOUBLE_EQ(lik_hev_inverse_scale(1e-7, true, &rate), 1e7);
  EXPECT_DOUBLE_EQ(lik_hev_inverse_scale(0.5, true, &rate), 2.0);
  EXPECT_DOUBLE_EQ(rate, 4.0);
}

}  // namespace

namespace {

// The rule's check: two-row sets whose utility gap is d, every scale 1, so
// each sum is P(d) + P(-d) of the 40-point rule. A small gap sums to 1
// within 1e-4, a gap of 6 (the improbable row's a = e^6) misses; under the
// adaptive integrator there is no check. The objective stays as it was.
class LikHevRuleCheck : public LikTest {};

TEST_F(LikHevRuleCheck, SumsOfTheRulesProbabilities) {
  struct Case {
    const char* name;
    std::vector<double> gaps;  // one two-row set per gap, the first row chosen
    int32_t integrate;
    int32_t rc;
    int64_t missed;
  };
  // The sum P(d) + P(-d) does not depend on the sign of d, so gaps of 6 and -6 both count as
  // missed. A return code of 1 says that no check was made.
  const Case cases[] = {
      {"small gaps", {0.0, 0.5, -1.0}, INTEGRATE_LAGUERRE, 0, 0},
      {"one improbable choice", {0.0, -6.0, 0.5}, INTEGRATE_LAGUERRE, 0, 1},
      {"both ways", {6.0, -6.0}, INTEGRATE_LAGUERRE, 0, 2},
      {"adaptive integrator", {0.0}, INTEGRATE_HARDY, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LikSpec s = hev_spec(1, {1, 2}, {1.0, 1.0});
    // Listing both alternatives fixes both scales at 1 and leaves none free.
    s.unit_scales = {1, 2};
    s.integrate = c.integrate;
    for (size_t i = 0; i < c.gaps.size(); ++i) {
      // IDs differ from set to set because adjacent rows with equal IDs would merge into one set.
      const double id = static_cast<double>(i + 1);
      s.obs.push_back(hev_obs({c.gaps[i]}, 1, id, 1));
      s.obs.push_back(hev_obs({0.0}, 0, id, 2));
    }
    const int32_t code = step([&] {
      LikHarness h(s, false, dir_ / "lib");
      // An arbitrary value that must survive the call, showing that the check does not hand over
      // an objective as an evaluation does.
      h.ctx.mopts->objective = 42.0;
      HevRuleCheck check{};
      check.tolerance = 1e-4;
      EXPECT_EQ(lik_hev_rule_check(&h.ctx, &check), c.rc);
      EXPECT_EQ(h.ctx.mopts->objective, 42.0);
      if (c.rc == 0) {
        EXPECT_EQ(check.sets, static_cast<int64_t>(c.gaps.size()));
        EXPECT_EQ(check.missed, c.missed);
        // worst_sum is the probability sum itself, not its distance from 1. It lies within the
        // tolerance when no set missed and outside it otherwise.
        if (c.missed == 0) {
          EXPECT_NEAR(check.worst_sum, 1.0, 1e-4);
        } else {
          EXPECT_GT(std::fabs(check.worst_sum - 1.0), 1e-4);
        }
      }
      host_step_end(0, 0);
    });
    EXPECT_EQ(code, 0) << log;
  }
}

}  // namespace
