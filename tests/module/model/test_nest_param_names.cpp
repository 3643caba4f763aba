// The nested-logit set-up over hand-built trees: the parameter names with
// their inclusive-value members by SAMESCALE/SPSCALE and the refusal of a
// whole name longer than 32 characters, the parameter count's walk, and the
// count of the chosen alternative through the tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/proc_context.h"
#include "host_test_step.h"
#include "model/mdl_nest_build.h"
#include "model/mdl_nest_param_names.h"
#include "model/mdl_nl_setup.h"
#include "nest_fixture.h"

namespace {

class NestParamNames : public HostStepTest {};

std::string text(const char* name, int32_t length) { return length < 0 ? "<refused>" : std::string(name, length); }

TEST_F(NestParamNames, UtilityAndInclusiveValueNames) {
  struct Case {
    std::string var;
    int32_t level, id, member;
    bool iv;
    std::string want;
  };
  const std::string v27(27, 'a');
  const std::string v26(26, 'b');
  const std::vector<Case> cases = {
      {"cost", 1, 3, -1, false, "cost_L1G3"},
      {"cost", 1, -1, -1, false, "cost_L1"},
      {"x", 12, 345, -1, false, "x_L12G345"},
      {v27, 1, 1, -1, false, v27 + "_L1G1"},      // exactly 32
      {v27, 1, 10, -1, false, "<refused>"},       // 33 with a two-digit id
      {v26, 10, 1, -1, false, v26 + "_L10G1"},    // exactly 32
      {v27, 10, 1, -1, false, "<refused>"},       // 33 with a two-digit level
      {std::string(31, 'c'), 1, -1, -1, false, "<refused>"},
      {"", 2, 1, 1, true, "INC_L2G1C1"},
      {"", 2, 1, -1, true, "INC_L2G1"},
      {"", 99999, 99999, 99999, true, "INC_L99999G99999C99999"},
      {"", 2147483647, 2147483647, 2147483647, true, "<refused>"},
  };
  for (const Case& c : cases) {
    int32_t len = 0;
    char name[kNestNameMax + 1];
    name[kNestNameMax] = '#';
    step([&] {
      len = c.iv ? mdl_nest_iv_name(c.level, c.id, c.member, name)
                 : mdl_nest_utility_name(c.var.data(), static_cast<int32_t>(c.var.size()), c.level, c.id, name);
    });
    EXPECT_EQ(text(name, len), c.want) << c.var << " L" << c.level << " G" << c.id;
    EXPECT_EQ(name[kNestNameMax], '#') << "written past the name";
    EXPECT_EQ(logged("[688/373]"), len < 0) << log;
  }
}

TEST_F(NestParamNames, InclusiveValueMembersBySwitch) {
  // Root members 1 2 3: child 1 has two members, 2 and 3 one each; member 4
  // of a second root-level node has no child node.
  TreeFixture t({{{{1, 2}, 0, 1}, {{3}, 0, 2}, {{4}, 0, 3}}, {{{1, 2, 3}, 0, 1}, {{4}, 0, 2, 0, false, true}}});
  struct Case {
    int32_t node, same, sp;
    std::vector<int32_t> want;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, {1, 2, 3}},
      {0, 1, 0, {-1}},
      {0, 0, 1, {1, 2}},  // 3 shares the name of 2, the first single child
      {1, 0, 0, {}},      // no_iv
      {5, 0, 0, {}},
  };
  for (const Case& c : cases) {
    int32_t out[8] = {};
    const int32_t n = mdl_nest_iv_name_members(&t.tree, 2, c.node, c.same, c.sp, out);
    EXPECT_EQ(std::vector<int32_t>(out, out + n), c.want) << c.node << c.same << c.sp;
  }
  EXPECT_EQ(mdl_nest_iv_name_members(&t.tree, 1, 0, 0, 0, nullptr), 0);
  // SPSCALE: a member that has no child node gets no name.
  TreeFixture orphan({{{{1, 2}, 0, 1}}, {{{1, 7}, 0, 1}}});
  int32_t out[4] = {};
  const int32_t n = mdl_nest_iv_name_members(&orphan.tree, 2, 0, 0, 1, out);
  EXPECT_EQ(std::vector<int32_t>(out, out + n), std::vector<int32_t>{1});
}

}  // namespace

namespace {

// The parameter count of the set-up walks the tree itself; it must agree
// with the layout the likelihood reads through the queries.
TEST(NestSetup, ParameterCountWalkAgreesWithTheLayout) {
  struct Case {
    const char* name;
    TreeFixture tree;
    bool same_iv, degenerate_iv;
    int32_t widest;
  };
  std::vector<Case> cases;
  cases.push_back({"2-1-3 nests", TreeFixture({{{{1, 2}, 0, 1, 1}, {{3}, 0, 2, 1}, {{4, 5, 6}, 0, 3, 1}}, {{{1, 2, 3}, 0, 1}}}),
                   false, false, 1});
  cases.push_back({"same_iv", TreeFixture({{{{1, 2}, 0, 1, 2}, {{3}, 0, 2, 1}}, {{{1, 2}, 0, 1}}}), true, false, 2});
  cases.push_back({"degenerate 3-1-2-1",
                   TreeFixture({{{{1, 2, 3}, 0, 1, 1}, {{4}, 0, 2, 1}, {{5, 6}, 0, 3, 1}, {{7}, 0, 4, 1}},
                                {{{1, 2, 3, 4}, 0, 1, 3}}}),
                   false, true, 3});
  cases.push_back({"shared level 1",
                   TreeFixture({{{{1}, 0, 1, 2, true}, {{2, 3}, 0, 2, 2}, {{}, 0, 3, 2}}, {{{1, 2, 3}, 0, 1, 1}}},
                               {true}),
                   false, false, 2});
  cases.push_back({"no_iv and three levels",
                   TreeFixture({{{{1, 2}, 0, 1, 1}, {{3}, 1, 2, 1}}, {{{1}, 0, 1, 0, false, true}, {{2}, 0, 2}},
                                {{{1, 2}, 0, 1}}}),
                   false, false, 1});
  for (Case& c : cases) {
    c.tree.tree.shared_iv = c.same_iv ? 1 : 0;
    c.tree.tree.degenerate_nests = c.degenerate_iv ? 1 : 0;
    RunState run{};
    run.nest_cur = &c.tree.tree;
    ProcContext ctx{};
    ctx.run = &run;
    EXPECT_EQ(mdl_nl_param_count(&ctx), mdl_nest_param_total(&c.tree.tree, c.tree.tree.level_count)) << c.name;
    EXPECT_EQ(c.tree.tree.max_utility_params, c.widest) << c.name;
  }
}

// The chosen row's alternative counted in the cell of its place in the
// level-1 nests; a code its nest does not list counts nowhere.
TEST(NestSetup, ChosenCountedThroughTheTree) {
  TreeFixture f({{{{3, 4}, 0, 1}, {{1, 2}, 0, 2}}, {{{1, 2}, 0, 1}}});
  f.tree.choice_column = 0;
  f.tree.alt_column = 1;
  f.tree.alt_key_kind = 1;
  double freq[4] = {};
  const double rows[] = {0, 3, 0, 4, 1, 1, 0, 2};  // (response, alternative) pairs
  EXPECT_EQ(mdl_count_chosen_nested(0, &f.tree, rows, 4, 2, freq, 1.0), 0);
  EXPECT_EQ(std::vector<double>(freq, freq + 4), (std::vector<double>{0, 0, 1, 0}));
  const double none[] = {0, 3, 0, 4};
  EXPECT_EQ(mdl_count_chosen_nested(0, &f.tree, none, 2, 2, freq, 1.0), 1);
  const double stray[] = {1, 9};
  EXPECT_EQ(mdl_count_chosen_nested(0, &f.tree, stray, 1, 2, freq, 1.0), 1);

  // Two CHOICE= variables: the nest key finds the nest, and an alternative
  // that nest does not list is not counted (no cell before the nest's first).
  std::string entries = "0000100002";
  char key[10] = {};
  NestPathTable table{entries.data(), key, 2, 5, 5};
  f.tree.alt_key_table = &table;
  f.tree.alt_key_kind = 2;
  const double pair[] = {1, 2, 1};
  EXPECT_EQ(mdl_count_chosen_nested(0, &f.tree, pair, 1, 3, freq, 2.0), 0);
  EXPECT_EQ(freq[2], 3.0);
  const double wrong_nest[] = {1, 1, 1};
  EXPECT_EQ(mdl_count_chosen_nested(0, &f.tree, wrong_nest, 1, 3, freq, 1.0), 1);
  EXPECT_EQ(std::vector<double>(freq, freq + 4), (std::vector<double>{0, 0, 3, 0}));
}

}  // namespace
