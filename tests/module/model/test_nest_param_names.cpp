// The nested-logit parameter names: their spelling, the inclusive-value
// members by SAMESCALE/SPSCALE, and the refusal of a whole name longer than
// 32 characters, however the length comes about.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_test_step.h"
#include "model/mdl_nest_param_names.h"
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
