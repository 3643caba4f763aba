// Nested-logit likelihood over hand-built trees: closed forms, the
// conditional logit as the tree with tau = 1, random groups on trees of two
// to four levels against a naive evaluator in both row modes, derivatives
// by central differences per level and over the group, outer products,
// prediction records and the failures.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <numeric>

#include "abi/missing.h"
#include "host/host_vectors.h"
#include "lik/lik_cl.h"
#include "lik/lik_eval.h"
#include "lik/lik_frame.h"
#include "lik/lik_nl.h"
#include "lik_harness.h"
#include "nl_tree.h"

namespace {

// Two levels: nests {1 2}, {3}, {4 5 6} under the root, per-nest utilities
// of x1 x2 and a root utility of x3 (k = 3; 6 + 1 + 3 = 10 parameters).
NlTree* two_levels(bool level_codes = false, bool same_iv = false, bool degenerate = false) {
  // Each node lists its children's codes, its parent's zero-based position on the next level up,
  // its own code and the one-based design columns of its utility. So {{4, 5, 6}, 0, 3, {1, 2}} is
  // nest 3 over alternatives 4 to 6, under node 0, with a utility in x1 and x2. The caller owns
  // the returned tree.
  return new NlTree({{{{1, 2}, 0, 1, {1, 2}}, {{3}, 0, 2, {1, 2}}, {{4, 5, 6}, 0, 3, {1, 2}}}, {{{1, 2, 3}, 0, 1, {3}}}},
                    3, level_codes, same_iv, degenerate);
}

// Three levels: nests {1 2}, {3} | {4 5}, {6} under two level-2 nodes with
// utilities of x3, under a root with x4.
NlTree* three_levels(bool level_codes = false, bool same_iv = false, bool degenerate = false, bool no_iv = false) {
  // Parents are positions but members are codes: nests 3 and 4 give parent 1, the second level-2
  // node, and that node lists them as {3, 4}. The two must agree when a node is moved. The no_iv
  // flag reaches only the first level-2 node, so one tree mixes nodes with and without it.
  return new NlTree({{{{1, 2}, 0, 1, {1, 2}}, {{3}, 0, 2, {1}}, {{4, 5}, 1, 3, {1, 2}}, {{6}, 1, 4, {2}}},
                     {{{1, 2}, 0, 1, {3}, no_iv}, {{3, 4}, 0, 2, {3}}},
                     {{{1, 2}, 0, 1, {4}}}},
                    4, level_codes, same_iv, degenerate);
}

// Four levels, seven alternatives.
NlTree* four_levels(bool level_codes = false) {
  // The single-member nodes on levels 1 to 3 and the empty column lists are deliberate parts of
  // the shape: a node without columns has no coefficients, so what it passes up depends on its
  // members alone.
  return new NlTree({{{{1, 2}, 0, 1, {1}}, {{3}, 0, 2, {1, 2}}, {{4, 5}, 1, 3, {1}}, {{6, 7}, 2, 4, {2}}},
                     {{{1, 2}, 0, 1, {3}}, {{3}, 1, 2, {3}}, {{4}, 1, 3, {}}},
                     {{{1}, 0, 1, {}}, {{2, 3}, 0, 2, {4}}},
                     {{{1, 2}, 0, 1, {4}}}},
                    4, level_codes);
}

// Random sets over t: each alternative present with probability 0.8 (at
// least two), rows in tree order or shuffled, one chosen row.
std::vector<std::vector<double>> random_sets(const NlTree& t, uint32_t seed, int32_t sets, bool shuffle = true) {
  // The fixed seed makes the draws repeatable within a build, and the draws share one generator,
  // so adding or moving a call to it changes the sets that follow.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.5, 1.5);
  std::vector<std::vector<double>> obs;
  for (int32_t id = 1; id <= sets; ++id) {
    std::vector<int32_t> codes;
    for (int32_t a : t.alternatives)
      if (gen() % 5 != 0) codes.push_back(a);
    while (codes.size() < 2) codes.push_back(t.alternatives[codes.size()]);
    // std::unique removes only neighbours, so equal codes must first be brought together. The sort
    // also supplies the tree order that remains when shuffle is false.
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    if (shuffle) std::shuffle(codes.begin(), codes.end(), gen);
    // The chosen position is drawn after duplicates are gone and the rows have their final order,
    // so it is a valid row index and the chosen row may stand anywhere in the set.
    const size_t chosen = gen() % codes.size();
    for (size_t r = 0; r < codes.size(); ++r) {
      std::vector<double> x;
      // Later columns spread wider: column 1 lies within 1.5 of zero, column 4 within 4 * 1.5 = 6.
      for (int32_t i = 0; i < t.k; ++i) x.push_back(u(gen) * (i + 1));
      obs.push_back(t.obs(x, r == chosen ? 1.0 : 0.0, id, codes[r]));
    }
  }
  return obs;
}

// Coefficients in (-0.8, 0.8), inclusive values in (0.3, 1.2).
std::vector<double> random_params(const NlTree& t, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.8, 0.8), tau(0.3, 1.2);
  std::vector<double> b(static_cast<size_t>(t.n()));
  // All parameters are first drawn as coefficients; the loop below then overwrites the
  // inclusive-value slots, whose positions depend on the tree's options.
  for (double& v : b) v = u(gen);
  // The loop stops below the top level because the root passes no inclusive value upwards.
  for (int32_t l = 1; l < t.L(); ++l)
    for (int32_t j = 0; j < static_cast<int32_t>(t.spec[static_cast<size_t>(l - 1)].size()); ++j) {
      const int32_t iv = mdl_nest_iv_param_index(&t.tree, l, j);
      // A negative index means the node has no inclusive-value parameter to set. If several nodes
      // map to one index, the last draw stays.
      if (iv >= 0) b[static_cast<size_t>(iv)] = tau(gen);
    }
  return b;
}

// The sets of a LikSpec's observations (consecutive equal IDs).
std::vector<std::vector<std::vector<double>>> sets_of(const LikSpec& s) {
  std::vector<std::vector<std::vector<double>>> out;
  // An observation holds its k covariates at 0 to k - 1, the response at k and the set ID at k +
  // 1.
  const size_t id = static_cast<size_t>(s.k + 1);
  for (size_t i = 0; i < s.obs.size(); ++i) {
    // Only neighbouring rows are compared, so an ID that came back after another one would open a
    // new set.
    if (i == 0 || s.obs[i][id] != s.obs[i - 1][id]) out.emplace_back();
    out.back().push_back(s.obs[i]);
  }
  return out;
}

// The reference value is summed in long double, so that where this is wider than double its own
// rounding stays well below the 1e-12 the tests allow. Rows whose response is not exactly 1, a NaN
// included, add nothing, so a set without a chosen row contributes 0.
long double naive_loglik(const NlTree& t, const LikSpec& s) {
  NaiveNl naive{t, s.b, s.scales};
  long double ll = 0;
  for (const auto& set : sets_of(s))
    for (size_t r = 0; r < set.size(); ++r)
      if (set[r][static_cast<size_t>(s.k)] == 1.0) ll += naive.log_prob(set, r);
  return ll;
}

// Results are copied here because the harness that holds them is destroyed with the step. The
// gradient code starts at -1, which tells a gradient that was never run from one that returned 0
// or 1.
struct NlRun {
  double loglik = 0, null_loglik = 0, choice_sets = 0;
  int32_t gradient_rc = -1;
  std::vector<double> gradient, outer;
  std::vector<PredictionRecord> records;
};

// The tolerance is relative above 1 and absolute below it: with rel = 1e-12, an expected -40 may
// be off by 4e-11, an expected 0.01 by 1e-12.
void expect_rel(double actual, double expected, double rel, const std::string& what) {
  EXPECT_NEAR(actual, expected, rel * std::max(1.0, std::fabs(expected))) << what;
}

class LikNl : public LikTest {
 protected:
  // Runs the body inside a host step, with a harness built for the spec and the tree installed as
  // the current one. want_code is the code the step must end with; a body that is meant to end the
  // step early passes its own.
  void with(const NlTree& t, const LikSpec& spec, bool reader, const std::function<void(LikHarness&)>& body,
            int32_t want_code = 0) {
    const int32_t code = step([&] {
      LikHarness h(spec, reader, dir_ / "lib");
      // The cast is needed because evaluation writes sums, counts and probabilities into the
      // tree's nodes. A tree that is const to the caller therefore still changes, and tests may
      // read those fields after the step.
      h.run.nest_cur = const_cast<NestTree*>(&t.tree);
      // The context keeps only a pointer to this buffer, so the vector has to live until the body
      // has returned.
      std::vector<double> work(static_cast<size_t>(2 * (h.n + 1)), 0.0);
      h.ctx.work_vector = work.data();
      body(h);
      // Reached only if the body returns, and then the step ends with code 0; a step ended inside
      // the body keeps its own code instead.
      host_step_end(0, 0);
    });
    EXPECT_EQ(code, want_code) << log;
  }
  NlRun eval(const NlTree& t, const LikSpec& spec, bool reader = false) {
    NlRun r;
    with(t, spec, reader, [&](LikHarness& h) {
      r.loglik = lik_nl_loglik(&h.ctx);
      // The statistics and records are copied before the gradient call, so they describe the
      // log-likelihood pass alone.
      r.null_loglik = h.ms.null_loglik;
      r.choice_sets = h.fit.choice_sets;
      r.records = h.records();
      // Prediction is switched off once the records are taken, so the gradient is requested
      // without it.
      h.mo.predict = 0;
      r.gradient_rc = lik_nl_gradient(&h.ctx);
      r.gradient = h.gradient;
      r.outer = h.outer;
    });
    return r;
  }
};

TEST_F(LikNl, TwoLevelClosedFormDegenerateNestAndNullTerm) {
  // Nests {1 2} and {3} under the root, one coefficient b on x1 for both
  // nests (per-nest utilities), root utility c on x2. Set 1 chooses 2,
  // set 2 chooses 3 (its nest's level-1 probability is 1).
  std::unique_ptr<NlTree> t(
      new NlTree({{{{1, 2}, 0, 1, {1}}, {{3}, 0, 2, {1}}}, {{{1, 2}, 0, 1, {2}}}}, 2));
  // Both nests use x1 but share no coefficient: two level-1 coefficients, one for the root and one
  // tau per nest make 5. The order in this comment is the order of the values in b.
  ASSERT_EQ(t->n(), 5);  // b1, b2, c, tau1, tau2
  const std::vector<double> b = {0.7, -0.4, 0.3, 0.6, 0.9};
  LikSpec s = nl_spec(*t, {t->obs({1.0, 2.0}, 0, 1, 1), t->obs({0.5, 2.0}, 1, 1, 2), t->obs({-1.0, 1.0}, 0, 1, 3),
                           t->obs({0.2, -1.0}, 0, 2, 1), t->obs({2.0, 0.5}, 1, 2, 3)},
                      b);
  s.fit_statistics = true;
  const NlRun r = eval(*t, s);
  // Set 1: level 1 within {1 2}; level 2 with W_1 = c x2(row 1) + tau1 ln S_1.
  const double s1 = std::exp(0.7 * 1.0) + std::exp(0.7 * 0.5);
  const double w1 = 0.3 * 2.0 + 0.6 * std::log(s1), w2 = 0.3 * 1.0 + 0.9 * std::log(std::exp(-0.4 * -1.0));
  // In numbers, S_1 = e^0.7 + e^0.35 = 3.4328, W_1 = 0.6 + 0.6 * 1.2334 = 1.3400 and W_2 = 0.3 +
  // 0.36 = 0.66. The level-1 term is 0.35 - 1.2334 = -0.8834 and the level-2 term -0.4099, so set
  // 1 gives about -1.2932.
  const double set1 = (0.7 * 0.5 - std::log(s1)) + (w1 - std::log(std::exp(w1) + std::exp(w2)));
  // Set 2: nest {3} alone at level 1 adds ln 1 = 0.
  const double v1 = 0.3 * -1.0 + 0.6 * std::log(std::exp(0.7 * 0.2)), v2 = 0.3 * 0.5 + 0.9 * (-0.4 * 2.0);
  // Here v1 = -0.3 + 0.6 * 0.14 = -0.216 and v2 = 0.15 - 0.72 = -0.57, so set 2 gives -ln(1 +
  // e^0.354), about -0.8857.
  const double set2 = 0.0 + (v2 - std::log(std::exp(v1) + std::exp(v2)));
  expect_rel(r.loglik, set1 + set2, 1e-14, "loglik");
  // Under equal probabilities a set adds minus the log of its row count, 3 rows and then 2, so the
  // total is -ln 6, about -1.7918. Adding it per row instead would give a larger magnitude.
  expect_rel(r.null_loglik, -(std::log(3.0) + std::log(2.0)), 1e-15, "null_loglik once per set");
  EXPECT_EQ(r.choice_sets, 2.0);
  EXPECT_EQ(r.gradient_rc, 0);
}

TEST_F(LikNl, TheSetsSumsStayInTheTreesWorkFields) {
  // The tree of the closed form above, one set choosing alternative 2: the
  // pass leaves each node's sum in its level's node sums, the members taken
  // in its visit count, each nest's exp(W) in the root's member work and,
  // after the gradient, P(nest | root) in its member probabilities.
  std::unique_ptr<NlTree> t(
      new NlTree({{{{1, 2}, 0, 1, {1}}, {{3}, 0, 2, {1}}}, {{{1, 2}, 0, 1, {2}}}}, 2));
  const std::vector<double> b = {0.7, -0.4, 0.3, 0.6, 0.9};
  // A stale count is planted so that the 2 and 1 expected below can only come out if the pass
  // resets the counter before it counts.
  for (NestNode& n : t->nodes[0]) n.visit_count = 9;
  const NlRun r = eval(*t, nl_spec(*t, {t->obs({1.0, 2.0}, 0, 1, 1), t->obs({0.5, 2.0}, 1, 1, 2),
                                        t->obs({-1.0, 1.0}, 0, 1, 3)},
                                   b));
  // The member probabilities checked below are filled by the gradient, so they mean nothing unless
  // it succeeded.
  ASSERT_EQ(r.gradient_rc, 0);
  const double s1 = std::exp(0.7 * 1.0) + std::exp(0.7 * 0.5), s2 = std::exp(-0.4 * -1.0);
  // These are about 3.819 and 1.935, so the root's sum is 5.754 and nest {1 2} has probability
  // 0.664.
  const double e1 = std::exp(0.3 * 2.0 + 0.6 * std::log(s1)), e2 = std::exp(0.3 * 1.0 + 0.9 * std::log(s2));
  const NestLevel* nests = mdl_nest_level(&t->tree, 1);
  const NestLevel* root = mdl_nest_level(&t->tree, 2);
  expect_rel(nests->node_sums[0], s1, 1e-15, "S of nest {1 2}");
  expect_rel(nests->node_sums[1], s2, 1e-15, "S of nest {3}");
  expect_rel(root->node_sums[0], e1 + e2, 1e-14, "S of the root");
  EXPECT_EQ(nests->nodes[0].visit_count, 2);
  EXPECT_EQ(nests->nodes[1].visit_count, 1);
  EXPECT_EQ(root->nodes[0].visit_count, 2);
  expect_rel(root->nodes[0].member_work[0], e1, 1e-14, "exp(W) of nest {1 2}");
  expect_rel(root->nodes[0].member_work[1], e2, 1e-14, "exp(W) of nest {3}");
  expect_rel(root->nodes[0].member_probs[0], e1 / (e1 + e2), 1e-14, "P(nest {1 2} | root)");
  expect_rel(root->nodes[0].member_probs[1], e2 / (e1 + e2), 1e-14, "P(nest {3} | root)");
}

// With tau = 1 and no upper utility, exp(W) of a nest is its own sum S, so P(i | nest) P(nest) =
// (exp(v_i) / S) (S / total) and S cancels. What remains is exp(v_i) over the sum of all rows.
TEST_F(LikNl, TauOneWithSharedUtilityIsTheConditionalLogit) {
  // Shared level-1 coefficients, no upper utilities, every tau = 1: the
  // tree collapses to the conditional logit over the same rows.
  std::unique_ptr<NlTree> t(new NlTree(
      {{{{1, 2}, 0, 1, {1, 2}}, {{3}, 0, 2, {1, 2}}, {{4, 5, 6}, 0, 3, {1, 2}}}, {{{1, 2, 3}, 0, 1, {}}}}, 2, false,
      false, false, true));
  ASSERT_EQ(t->n(), 5);
  LikSpec s = nl_spec(*t, random_sets(*t, 11, 30), {0.8, -0.5, 1.0, 1.0, 1.0});
  const NlRun nl = eval(*t, s);
  LikSpec cl = s;
  cl.n_params = 0;
  cl.b = {0.8, -0.5};
  double cl_ll = 0;
  std::vector<double> cl_g;
  with(*t, cl, false, [&](LikHarness& h) {
    cl_ll = lik_cl_loglik(&h.ctx);
    ASSERT_EQ(lik_cl_gradient(&h.ctx), 0);
    cl_g = h.gradient;
  });
  expect_rel(nl.loglik, cl_ll, 1e-12, "loglik");
  ASSERT_EQ(nl.gradient_rc, 0);
  // Only the two shared coefficients are compared; the last three entries are derivatives by tau,
  // which the conditional logit does not have.
  for (int32_t i = 0; i < 2; ++i) expect_rel(nl.gradient[i], cl_g[i], 1e-12, "gradient " + std::to_string(i));
}

// The case holds a factory rather than a tree, so each test builds a fresh one and takes
// ownership. Evaluation writes into the tree, and a shared one would carry values from test to
// test.
struct TreeCase {
  const char* name;
  std::function<NlTree*()> make;
  bool scaled = false;
};

std::vector<TreeCase> tree_cases() {
  return {
      {"2 levels", [] { return two_levels(); }},
      {"2 levels, SAMESCALE", [] { return two_levels(false, true); }},
      {"2 levels, SPSCALE", [] { return two_levels(false, false, true); }},
      {"2 levels, level codes", [] { return two_levels(true); }},
      {"3 levels", [] { return three_levels(); }},
      {"3 levels, scaled", [] { return three_levels(); }, true},
      {"3 levels, SAMESCALE", [] { return three_levels(false, true); }},
      {"3 levels, SPSCALE", [] { return three_levels(false, false, true); }},
      {"3 levels, no_child_iv", [] { return three_levels(false, false, false, true); }},
      {"3 levels, level codes", [] { return three_levels(true); }},
      {"3 levels, shared level-1 utility",
       [] {
         // The last argument makes the nests of level 1 share one set of coefficients, so all four
         // list the same columns here, unlike the plain three-level tree, where {3} has x1 only
         // and {6} has x2 only.
         return new NlTree({{{{1, 2}, 0, 1, {1, 2}}, {{3}, 0, 2, {1, 2}}, {{4, 5}, 1, 3, {1, 2}}, {{6}, 1, 4, {1, 2}}},
                            {{{1, 2}, 0, 1, {3}}, {{3, 4}, 0, 2, {3}}},
                            {{{1, 2}, 0, 1, {4}}}},
                           4, false, false, false, true);
       }},
      {"4 levels", [] { return four_levels(); }},
      {"4 levels, level codes", [] { return four_levels(true); }},
  };
}

TEST_F(LikNl, RandomGroupsEqualTheNaiveEvaluatorInBothRowModes) {
  for (const TreeCase& c : tree_cases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<NlTree> t(c.make());
    LikSpec s = nl_spec(*t, random_sets(*t, 5, 40), random_params(*t, 9));
    // One scale per design column, so the list fits only trees with k = 4; the single scaled case
    // has three levels and meets that.
    if (c.scaled) s.scales = {2.0, 0.5, 4.0, 3.0};
    const NlRun memory = eval(*t, s, false);
    const NlRun reader = eval(*t, s, true);
    expect_rel(memory.loglik, static_cast<double>(naive_loglik(*t, s)), 1e-12, "loglik");
    // The two row modes must agree to the last bit, which holds only if both do the same
    // arithmetic in the same order. The naive evaluator sums differently and gets a tolerance
    // instead.
    EXPECT_EQ(std::bit_cast<uint64_t>(memory.loglik), std::bit_cast<uint64_t>(reader.loglik));
    ASSERT_EQ(memory.gradient_rc, 0);
    ASSERT_EQ(reader.gradient_rc, 0);
    for (size_t i = 0; i < memory.gradient.size(); ++i)
      EXPECT_EQ(std::bit_cast<uint64_t>(memory.gradient[i]), std::bit_cast<uint64_t>(reader.gradient[i])) << i;
    EXPECT_EQ(memory.choice_sets, 40.0);
  }
}

TEST_F(LikNl, GradientMatchesCentralDifferencesOfTheLogLikelihood) {
  for (const TreeCase& c : tree_cases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<NlTree> t(c.make());
    LikSpec s = nl_spec(*t, random_sets(*t, 21, 30), random_params(*t, 4));
    if (c.scaled) s.scales = {2.0, 0.5, 4.0, 3.0};
    with(*t, s, false, [&](LikHarness& h) {
      ASSERT_EQ(lik_nl_gradient(&h.ctx), 0);
      // The gradient is copied before the parameters are moved, so the log-likelihood calls below
      // cannot disturb the values under test.
      const std::vector<double> g = h.gradient;
      for (int32_t i = 0; i < h.n; ++i) {
        // The step balances two errors: truncation grows with its square, about 1e-10, while
        // rounding in the log-likelihood is divided by it. Both stay below the 1e-7 allowed, and a
        // much smaller step would let rounding win.
        const double b = h.params[i], step = 1e-5 * std::max(1.0, std::fabs(b));
        h.params[i] = b + step;
        const double up = lik_nl_loglik(&h.ctx);
        h.params[i] = b - step;
        const double down = lik_nl_loglik(&h.ctx);
        // The parameter is restored before the next one moves; otherwise later differences would
        // be taken at another point than the gradient.
        h.params[i] = b;
        expect_rel(g[i], (up - down) / (2 * step), 1e-7, "parameter " + std::to_string(i));
      }
    });
  }
}

// The set in set_rows from the LikSpec's observations of one ID.
void hold_set(LikHarness& h, const std::vector<std::vector<double>>& set) {
  // Rows are packed with the harness's own stride. Slot 0 of a row holds the constant 1 and the
  // observation starts at slot 1, which is why column numbers count from one.
  const int32_t width = h.ms.row_stride;
  for (size_t r = 0; r < set.size(); ++r) {
    double* row = h.set_rows.data() + r * static_cast<size_t>(width);
    row[0] = 1.0;
    for (size_t c = 0; c < set[r].size(); ++c) row[c + 1] = set[r][c];
  }
  // Count and stride have to describe what was just written, since earlier and longer sets may
  // leave old rows behind in the buffer.
  h.ms.set_row_count = static_cast<int32_t>(set.size());
  h.ms.set_row_stride = width;
}

TEST_F(LikNl, EachLevelsSetGradientIsTheDerivativeOfItsLogBranchProbability) {
  for (const TreeCase& c : tree_cases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<NlTree> t(c.make());
    LikSpec s = nl_spec(*t, random_sets(*t, 33, 6), random_params(*t, 8));
    if (c.scaled) s.scales = {2.0, 0.5, 4.0, 3.0};
    with(*t, s, false, [&](LikHarness& h) {
      for (const auto& set : sets_of(s)) {
        hold_set(h, set);
        // The log probability of the chosen alternative is the sum of its log branch probabilities
        // over the levels, so the level gradients collected here must add up to the gradient of
        // the whole set.
        std::vector<double> total(static_cast<size_t>(h.n), 0.0);
        for (int32_t level = 1; level <= t->L(); ++level) {
          // The level to differentiate is passed through this field, while the branch probability
          // below takes it as an argument; both must name the same level.
          h.mo.nl_level_work = level;
          ASSERT_EQ(lik_nl_set_gradient(&h.ctx), 0) << level;
          ASSERT_EQ(h.mo.nl_branch_flag, 0);
          // Copied because the next level reuses the same array.
          const std::vector<double> g = h.set_gradient;
          for (int32_t i = 0; i < h.n; ++i) {
            total[static_cast<size_t>(i)] += g[static_cast<size_t>(i)];
            const double b = h.params[i], step = 1e-5 * std::max(1.0, std::fabs(b));
            h.params[i] = b + step;
            ASSERT_EQ(lik_nl_branch_prob(&h.ctx, level), 0);
            // The branch probability call leaves its result in set_prob, so the log has to be
            // taken before the next call replaces it.
            const double up = std::log(h.ms.set_prob);
            h.params[i] = b - step;
            ASSERT_EQ(lik_nl_branch_prob(&h.ctx, level), 0);
            const double down = std::log(h.ms.set_prob);
            h.params[i] = b;
            expect_rel(g[static_cast<size_t>(i)], (up - down) / (2 * step), 1e-7,
                       "level " + std::to_string(level) + " parameter " + std::to_string(i));
          }
        }
        // The group's gradient of this one set is the sum over its levels.
        LikSpec one = s;
        one.obs = set;
        // The group is narrowed to this one set: both counts must match the rows built below, or
        // the pass would read past them or stop early.
        h.ms.group_obs = static_cast<double>(set.size());
        h.ms.row_count = static_cast<int32_t>(set.size());
        // This array begins with one unused element, so its first row starts at index 1, unlike
        // set_rows, which hold_set fills from index 0. Each row is again the constant followed by
        // the observation.
        std::vector<double> rows(1, 0.0);
        for (const auto& o : set) {
          rows.push_back(1.0);
          rows.insert(rows.end(), o.begin(), o.end());
        }
        double* saved = h.ms.design_rows;
        // The pointer is taken only after the last insertion, because growth may move the vector's
        // storage.
        h.ms.design_rows = rows.data();
        ASSERT_EQ(lik_nl_gradient(&h.ctx), 0);
        // The harness's own rows are put back, since the local array ends with this iteration.
        h.ms.design_rows = saved;
        for (int32_t i = 0; i < h.n; ++i)
          expect_rel(h.gradient[i], total[static_cast<size_t>(i)], 1e-12, "sum over levels " + std::to_string(i));
      }
    });
  }
}

TEST_F(LikNl, OuterProductsAndRowOrder) {
  std::unique_ptr<NlTree> t(three_levels());
  // Grouped by branch, then the same rows with the branches alternating.
  const std::vector<double> x1 = {0.3, -0.2, 1.0, 0.5}, x2 = {-1.0, 0.4, 0.2, 0.5}, x4 = {0.7, 0.1, -0.3, 0.9},
                            x6 = {0.2, 1.1, 0.6, -0.4};
  LikSpec grouped = nl_spec(
      *t, {t->obs(x1, 0, 1, 1), t->obs(x2, 1, 1, 2), t->obs(x4, 0, 1, 4), t->obs(x6, 0, 1, 6)},
      random_params(*t, 3));
  LikSpec alternating = grouped;
  // Row 4 now splits nest {1 2}, so its members are no longer neighbours. In both orders x1 still
  // precedes x2, and x4 precedes x6, which matters because rows of one branch differ in x3. Only
  // the order of additions changes, hence tolerances rather than equal bits.
  alternating.obs = {t->obs(x1, 0, 1, 1), t->obs(x4, 0, 1, 4), t->obs(x2, 1, 1, 2), t->obs(x6, 0, 1, 6)};
  grouped.outer = alternating.outer = true;
  const NlRun a = eval(*t, grouped), b = eval(*t, alternating);
  expect_rel(a.loglik, b.loglik, 1e-14, "loglik");
  ASSERT_EQ(a.gradient_rc, 0);
  ASSERT_EQ(b.gradient_rc, 0);
  for (size_t i = 0; i < a.gradient.size(); ++i) expect_rel(a.gradient[i], b.gradient[i], 1e-13, "gradient");

  // Outer products: the sum over sets of s s', s the set's gradient.
  LikSpec many = nl_spec(*t, random_sets(*t, 17, 12), random_params(*t, 6));
  many.outer = true;
  const NlRun all = eval(*t, many);
  ASSERT_EQ(all.gradient_rc, 0);
  const int32_t n = t->n();
  // The lower triangle is stored packed, diagonal included: n = 5 would need 15 elements. The
  // loops below therefore keep j <= i.
  std::vector<double> want(static_cast<size_t>(n * (n + 1) / 2), 0.0);
  for (const auto& set : sets_of(many)) {
    LikSpec one = many;
    one.obs = set;
    // Run on a single set, the group gradient is that set's own gradient, the s of the outer
    // product.
    const NlRun r = eval(*t, one);
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j <= i; ++j) want[static_cast<size_t>(packed_at(i, j))] += r.gradient[i] * r.gradient[j];
  }
  for (size_t i = 0; i < want.size(); ++i) expect_rel(all.outer[i], want[i], 1e-12, "outer " + std::to_string(i));
}

TEST_F(LikNl, PredictionRecords) {
  std::unique_ptr<NlTree> t(three_levels());
  const std::vector<double> b = random_params(*t, 12);
  const std::vector<double> x = {0.3, -0.2, 1.0, 0.5};
  // Set 1 has a chosen row; set 2 none; set 3: row 1 chosen, row 2's
  // response missing, row 3 predicted as itself.
  LikSpec s = nl_spec(*t,
                      {t->obs(x, 0, 1, 1), t->obs({0.1, 0.2, 0.3, 0.4}, 1, 1, 3), t->obs({1, 0, 0, 1}, 0, 1, 5),
                       t->obs(x, 0, 2, 2), t->obs({0.5, 0.5, 0.5, 0.5}, 0, 2, 4),
                       t->obs(x, 1, 3, 1), t->obs({-1, 1, 0, 0}, NAN, 3, 2), t->obs({0, 2, 1, 0}, 0, 3, 6)},
                      b);
  // Records are written for the rows of all three sets, whether or not a set counts towards the
  // log-likelihood, which is why 8 are expected from 8 observations.
  s.predict = true;
  const NlRun r = eval(*t, s);
  ASSERT_EQ(r.records.size(), 8u);
  NaiveNl naive{*t, s.b, s.scales};
  const auto sets = sets_of(s);
  size_t at = 0;
  for (const auto& set : sets) {
    double total = 0;
    for (size_t i = 0; i < set.size(); ++i, ++at) {
      const PredictionRecord& rec = r.records[at];
      EXPECT_TRUE(is_missing(rec.linear_predictor));
      // Each row is evaluated as if it were the chosen one, so the response, even a missing one,
      // does not enter its probability. The running index assumes that records keep the order of
      // the observations.
      expect_rel(rec.probability, static_cast<double>(std::exp(naive.log_prob(set, i))), 1e-12,
                 "record " + std::to_string(at));
      total += rec.probability;
    }
    // Not every alternative is in each set, so the set's records sum to 1.
    expect_rel(total, 1.0, 1e-13, "sum of the set's records");
  }
  // The log-likelihood counts sets 1 and 3 only.
  EXPECT_EQ(r.choice_sets, 2.0);
}

TEST_F(LikNl, FailuresMakeTheLogLikelihoodMissingAndTheGradientFail) {
  struct Case {
    const char* name;
    std::function<void(const NlTree&, LikSpec&)> edit;
  };
  const std::vector<Case> cases = {
      {"adjacent repeat before the chosen row",
       [](const NlTree& t, LikSpec& s) {
         // Two neighbouring rows name alternative 1 and the chosen row comes after them, so the
         // repeat is met before the choice.
         s.obs = {t.obs({0, 0, 0, 0}, 0, 1, 1), t.obs({1, 0, 0, 0}, 0, 1, 1), t.obs({0, 1, 0, 0}, 1, 1, 3)};
       }},
      {"alternative in no nest",
       [](const NlTree& t, LikSpec& s) {
         s.obs = {t.obs({0, 0, 0, 0}, 0, 1, 1), t.obs({0, 1, 0, 0}, 1, 1, 3)};
         s.obs[1][s.obs[1].size() - 1] = 9;
       }},
      {"a nest whose utilities all underflow",
       [](const NlTree& t, LikSpec& s) {
         // With the coefficient fixed at 1 both utilities are -800, and exp(-800) is 0 in double,
         // where the smallest positive value is near exp(-745). The nest's sum is then 0 and has
         // no finite log.
         s.obs = {t.obs({-800, 0, 0, 0}, 0, 1, 1), t.obs({-800, 0, 0, 0}, 0, 1, 2), t.obs({0, 1, 0, 0}, 1, 1, 3)};
       }},
      {"a utility of 710",
       [](const NlTree& t, LikSpec& s) {
         // ln DBL_MAX is about 709.78, so exp(710) overflows to infinity.
         s.obs = {t.obs({710, 0, 0, 0}, 0, 1, 1), t.obs({0, 1, 0, 0}, 1, 1, 3)};
       }},
  };
  for (bool level_codes : {false, true}) {
    std::unique_ptr<NlTree> t(three_levels(level_codes));
    std::vector<double> b = random_params(*t, 2);
    // The two cases built on extreme utilities depend on this value: a random coefficient of 0.5
    // would turn 710 into 355, which exp still holds.
    b[0] = 1.0;  // nest {1 2}'s coefficient on x1
    for (const Case& c : cases) {
      if (level_codes && std::string(c.name).find("repeat") != std::string::npos) continue;
      SCOPED_TRACE(std::string(c.name) + (level_codes ? ", level codes" : ""));
      LikSpec s = nl_spec(*t, {}, b);
      c.edit(*t, s);
      // With level codes the path is given by the row's own code columns, which follow the ID, so
      // changing the alternative alone would not be enough to leave the tree.
      if (level_codes && std::string(c.name).find("no nest") != std::string::npos)
        s.obs[1][static_cast<size_t>(t->k + 2)] = 7;  // a level-2 code no path has
      // These failures are reported through return values: the step itself still ends with code 0,
      // which eval checks.
      const NlRun r = eval(*t, s);
      EXPECT_TRUE(std::isnan(r.loglik));
      EXPECT_EQ(r.gradient_rc, 1);
    }
  }
}

TEST_F(LikNl, RepeatAfterTheChosenRowAndSetsWithoutAChoice) {
  std::unique_ptr<NlTree> t(two_levels());
  const std::vector<double> b = random_params(*t, 1);
  // The repeat follows the chosen row: not the routine's to catch (the
  // second data pass rejects every repeat).
  LikSpec s = nl_spec(*t, {t->obs({0, 1, 0}, 1, 1, 3), t->obs({0, 0, 0}, 0, 1, 1), t->obs({1, 0, 0}, 0, 1, 1)}, b);
  EXPECT_TRUE(std::isfinite(eval(*t, s).loglik));
  // Without a chosen row: nothing to the log-likelihood or the gradient.
  LikSpec none = nl_spec(*t, {t->obs({0, 1, 0}, 0, 1, 3), t->obs({0, 0, 0}, 0, 1, 1)}, b);
  // A success code and exact zeros are expected, not a missing value: a group without a choice is
  // a valid, empty contribution.
  const NlRun r = eval(*t, none);
  EXPECT_EQ(r.loglik, 0.0);
  EXPECT_EQ(r.choice_sets, 0.0);
  ASSERT_EQ(r.gradient_rc, 0);
  for (double g : r.gradient) EXPECT_EQ(g, 0.0);
}

TEST_F(LikNl, CorruptedLayoutEndsTheStep) {
  std::unique_ptr<NlTree> t(two_levels());
  LikSpec s = nl_spec(*t, random_sets(*t, 3, 4), random_params(*t, 3));
  // A utility column outside the design part.
  t->nodes[0][1].utility_columns = nullptr;
  // The call is expected to end the step itself with code 1012. If it returned, the step would end
  // with 0 and the check in the fixture would fail.
  with(*t, s, false, [&](LikHarness& h) { lik_nl_loglik(&h.ctx); }, 1012);
  EXPECT_NE(log.find("internal error"), std::string::npos) << log;
}

TEST_F(LikNl, ManyEvaluationsAddNoPoolBlock) {
  std::unique_ptr<NlTree> t(three_levels());
  LikSpec s = nl_spec(*t, random_sets(*t, 8, 20), random_params(*t, 5));
  s.outer = true;
  with(*t, s, false, [&](LikHarness& h) {
    // The first evaluation may still take pool blocks for its work arrays, so the count is read
    // only after it. Value, gradient and outer products are requested together, so the loop covers
    // the work space of all three.
    ASSERT_EQ(lik_nl_evaluate(&h.ctx, kLikValue | kLikGradient), 0);
    const int64_t blocks = h.pool_blocks();
    // A thousand repeats make even a rare extra allocation add up to a new block, which a few
    // calls could hide in the free space of the current one.
    for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(lik_nl_evaluate(&h.ctx, kLikValue | kLikGradient), 0);
    EXPECT_EQ(h.pool_blocks(), blocks);
  });
}

}  // namespace
