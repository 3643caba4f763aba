// The nest tree's queries over small hand-built trees: the parameter layout
// with its inclusive-value switches, the walks and look-ups, and the
// neutral results of bad arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/nest_tree.h"
#include "nest_fixture.h"

namespace {

// Nests of 2, 1 and 3 alternatives under the root, one utility variable each.
TreeFixture three_nests() {
  // Each node lists its members, its parent's index in the level above, its id among that parent's
  // members, and its number of utility parameters. Level 1 therefore fills slots 0 to 2, and the
  // root, with no utility variables, starts its block at slot 3.
  return TreeFixture({{{{1, 2}, 0, 1, 1}, {{3}, 0, 2, 1}, {{4, 5, 6}, 0, 3, 1}}, {{{1, 2, 3}, 0, 1, 0}}});
}

TEST(NestQueries, ParameterLayoutBySwitch) {
  struct Case {
    const char* name;
    bool same_iv, degenerate_iv;
    std::vector<int32_t> iv_index;
    int32_t total;
  };
  // Only one child has a single member, so degenerate_iv finds nothing to merge and the total
  // stays 3 + 3 = 6. With same_iv all three children read slot 3, which gives 3 + 1 = 4.
  const std::vector<Case> cases = {
      {"one slot per child", false, false, {3, 4, 5}, 6},
      {"same_iv", true, false, {3, 3, 3}, 4},
      {"degenerate_iv, one single child", false, true, {3, 4, 5}, 6},
      {"same_iv wins over degenerate_iv", true, true, {3, 3, 3}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TreeFixture f = three_nests();
    f.tree.shared_iv = c.same_iv;
    f.tree.degenerate_nests = c.degenerate_iv;
    for (int32_t j = 0; j < 3; ++j) {
      EXPECT_EQ(mdl_nest_param_offset(&f.tree, 1, j), j);
      EXPECT_EQ(mdl_nest_iv_param_index(&f.tree, 1, j), c.iv_index[j]);
    }
    EXPECT_EQ(mdl_nest_param_offset(&f.tree, 2, 0), 3);
    EXPECT_EQ(mdl_nest_param_total(&f.tree, 2), c.total);
    // A child's inclusive-value slot lies in its parent's block, so the total through level 1
    // counts the three utility slots alone.
    EXPECT_EQ(mdl_nest_param_total(&f.tree, 1), 3);
    EXPECT_EQ(mdl_nest_link_count(&f.tree), 3);
  }
}

TEST(NestQueries, DegenerateChildrenShareTheFirstSingleSlot) {
  // Children with 3, 1, 2 and 1 members: slots +0, +1, +2, +1 after the
  // root's own two utility parameters.
  TreeFixture f({{{{1, 2, 3}, 0, 1, 1}, {{4}, 0, 2, 1}, {{5, 6}, 0, 3, 1}, {{7}, 0, 4, 1}},
                 {{{1, 2, 3, 4}, 0, 1, 2}}});
  f.tree.degenerate_nests = 1;
  // Four level-1 utility slots come first, then the root's two, so the inclusive values start at
  // slot 6. The fourth child goes back to slot 7, and three distinct slots remain for four
  // children.
  const int32_t base = 4 + 2;
  const std::vector<int32_t> want = {base, base + 1, base + 2, base + 1};
  for (int32_t j = 0; j < 4; ++j) EXPECT_EQ(mdl_nest_iv_param_index(&f.tree, 1, j), want[j]) << j;
  EXPECT_EQ(mdl_nest_iv_param_count(&f.tree, 1, 0), 3);
  EXPECT_EQ(mdl_nest_param_total(&f.tree, 2), 4 + 2 + 3);
}

TEST(NestQueries, SharedLevelBlockCountsOnce) {
  TreeFixture f({{{{1}, 0, 1, 2, true}, {{2, 3}, 0, 2, 2}, {{4}, 0, 3, 2}, {{5, 6}, 0, 4, 2}},
                 {{{1, 2, 3, 4}, 0, 1, 0}}},
                {true});
  // All four nodes read the same two coefficients, so each offset is 0 and the root starts at 2
  // instead of 8. Inclusive values are still one per child: slots 2 to 5, with child 2 at 4.
  for (int32_t j = 0; j < 4; ++j) EXPECT_EQ(mdl_nest_param_offset(&f.tree, 1, j), 0) << j;
  EXPECT_EQ(mdl_nest_param_offset(&f.tree, 2, 0), 2);
  EXPECT_EQ(mdl_nest_iv_param_index(&f.tree, 1, 2), 4);
  EXPECT_EQ(mdl_nest_param_total(&f.tree, 2), 2 + 4);
}

TEST(NestQueries, NoIvAndEmptyNodesAddNothing) {
  // Three levels: the middle nest 0 has no inclusive values, node 1 of the
  // middle level is empty.
  TreeFixture f({{{{1, 2}, 0, 1, 1}, {{3, 4}, 0, 2, 1}, {{5}, 2, 3, 1}},
                 {{{1, 2}, 0, 1, 1, false, true}, {{}, 0, 2, 1}, {{3}, 0, 3, 1}},
                 {{{1, 2, 3}, 0, 1, 1}}});
  // A child of a no_iv nest has no slot at all, and -1 keeps that apart from the valid slot 0.
  EXPECT_EQ(mdl_nest_iv_param_index(&f.tree, 1, 0), -1);
  EXPECT_EQ(mdl_nest_param_offset(&f.tree, 2, 0), 3);
  // Node 0 holds only its utility slot 3. Empty node 1 adds nothing although it declares a utility
  // parameter, so node 2 begins at 4.
  EXPECT_EQ(mdl_nest_param_offset(&f.tree, 2, 2), 4);
  // Node 2 of level 2 holds one slot for its single child after its utility.
  EXPECT_EQ(mdl_nest_iv_param_index(&f.tree, 1, 2), 5);
  // The root: utility at 6, then one slot per member.
  EXPECT_EQ(mdl_nest_param_offset(&f.tree, 3, 0), 6);
  EXPECT_EQ(mdl_nest_iv_param_index(&f.tree, 2, 0), 7);
  EXPECT_EQ(mdl_nest_param_total(&f.tree, 3), 6 + 1 + 3);
  // A level above the root's is cut back to the whole tree, here 10 parameters.
  EXPECT_EQ(mdl_nest_param_total(&f.tree, 9), mdl_nest_param_total(&f.tree, 3));
}

TEST(NestQueries, WalksAndLookups) {
  TreeFixture f({{{{1, 2}, 0, 1, 1}, {{3, 4}, 0, 2, 1}, {{5}, 1, 1, 1}},
                 {{{1, 2}, 0, 1, 1}, {{1}, 0, 2, 1}},
                 {{{1, 2}, 0, 1, 1}}});
  // The last argument is the level to climb to, and the result is a node index, not an id. The
  // node's own level returns the node itself; a level below it, a level above the root or a node
  // that does not exist gives -1.
  EXPECT_EQ(mdl_nest_ancestor(&f.tree, 1, 2, 1), 2);
  EXPECT_EQ(mdl_nest_ancestor(&f.tree, 1, 2, 2), 1);
  EXPECT_EQ(mdl_nest_ancestor(&f.tree, 1, 2, 3), 0);
  EXPECT_EQ(mdl_nest_ancestor(&f.tree, 1, 2, 4), -1);
  EXPECT_EQ(mdl_nest_ancestor(&f.tree, 2, 0, 1), -1);
  EXPECT_EQ(mdl_nest_ancestor(&f.tree, 1, 3, 2), -1);
  EXPECT_EQ(mdl_nest_is_ancestor(&f.tree, 1, 2, 2, 1), 1);
  EXPECT_EQ(mdl_nest_is_ancestor(&f.tree, 1, 0, 2, 1), 0);
  EXPECT_EQ(mdl_nest_is_ancestor(&f.tree, 1, 0, 2, -1), 0);
  EXPECT_EQ(mdl_nest_is_ancestor(&f.tree, 0, 0, 2, 0), 0);
  EXPECT_EQ(mdl_nest_member_position(&f.tree, 1, 1, 4), 1);
  EXPECT_EQ(mdl_nest_member_position(&f.tree, 1, 1, 9), -1);
  // The position comes from looking up the node's id among its parent's members: node 1 has id 2,
  // second in {1, 2}, while node 2 has id 1, the sole member of its parent.
  EXPECT_EQ(mdl_nest_position_in_parent(&f.tree, 1, 1), 1);
  EXPECT_EQ(mdl_nest_position_in_parent(&f.tree, 1, 2), 0);
  // Ids repeat between parents: nodes 0 and 2 both have id 1, and only the parent index 1 singles
  // out node 2.
  EXPECT_EQ(mdl_nest_find_node(&f.tree, 1, 1, 1), 2);
  EXPECT_EQ(mdl_nest_find_node(&f.tree, 1, 0, 3), -1);
  EXPECT_EQ(mdl_nest_iv_param_count(&f.tree, 3, 0), 0);  // no level 4
  EXPECT_EQ(mdl_nest_iv_param_count(&f.tree, 0, 0), 0);
  // The neutral offset 0 is also the valid offset of the first node, so a caller cannot detect a
  // bad argument from it.
  EXPECT_EQ(mdl_nest_param_offset(&f.tree, 4, 0), 0);
  EXPECT_EQ(mdl_nest_param_offset(&f.tree, 1, 7), 0);
  EXPECT_EQ(mdl_nest_iv_param_index(&f.tree, 3, 0), -1);  // the root
  EXPECT_EQ(mdl_nest_link_count(&f.tree), 5);

  for (auto& lv : f.nodes)
    for (NestNode& n : lv) n.visit_count = 7;
  // A level number clears that level alone; 0 clears every level.
  mdl_nest_clear_counts(&f.tree, 2);
  EXPECT_EQ(f.nodes[0][0].visit_count, 7);
  EXPECT_EQ(f.nodes[1][1].visit_count, 0);
  mdl_nest_clear_counts(&f.tree, 0);
  EXPECT_EQ(f.nodes[0][0].visit_count, 0);
}

TEST(NestQueries, ClearVectorsZeroesOnlyTheMemberWork) {
  // Three levels; the middle level has an empty node with no vectors.
  TreeFixture f({{{{1, 2}, 0, 1, 1}, {{3, 4}, 0, 2, 1}, {{5}, 2, 3, 1}},
                 {{{1, 2}, 0, 1, 1}, {{}, 0, 2, 1}, {{3}, 0, 3, 1}},
                 {{{1, 2, 3}, 0, 1, 1}}});
  std::vector<std::vector<double>> probs;
  f.work.reserve(8);
  probs.reserve(8);
  for (auto& lv : f.nodes)
    for (NestNode& n : lv) {
      // An empty node gets no vectors, so the clearing has to pass over it.
      if (n.member_count == 0) continue;
      f.work.emplace_back(n.member_count, 5.0);
      probs.emplace_back(n.member_count, 9.0);
      n.member_work = f.work.back().data();
      n.member_probs = probs.back().data();
    }
  auto work_of = [&](int32_t level) {
    std::vector<double> all;
    // The copied range is empty for a node without members, so the levels yield 5, 3 and 3 values.
    for (const NestNode& n : f.nodes[level - 1]) all.insert(all.end(), n.member_work, n.member_work + n.member_count);
    return all;
  };
  mdl_nest_clear_vectors(&f.tree, 2);
  EXPECT_EQ(work_of(1), std::vector<double>(5, 5.0));
  EXPECT_EQ(work_of(2), std::vector<double>(3, 0.0));
  EXPECT_EQ(work_of(3), std::vector<double>(3, 5.0));
  mdl_nest_clear_vectors(&f.tree, 0);
  for (int32_t l = 1; l <= 3; ++l) EXPECT_EQ(work_of(l), std::vector<double>(work_of(l).size(), 0.0)) << l;
  // The probabilities are the likelihood's to overwrite, not to clear.
  for (const auto& p : probs) EXPECT_EQ(p, std::vector<double>(p.size(), 9.0));
}

TEST(NestQueries, LocateChoice) {
  TreeFixture f = three_nests();
  f.tree.alt_column = 1;
  f.tree.alt_key_kind = 1;
  int32_t node = -7, alt = 0;
  // The code is cut to an integer, so 5.9 finds alternative 5 in the third nest, index 2.
  const double row[] = {0.0, 5.9};
  EXPECT_EQ(mdl_nest_locate_choice(&f.tree, row, 0, &node, &alt), 0);
  EXPECT_EQ(node, 2);
  EXPECT_EQ(alt, 5);
  node = -7;
  const double stray[] = {0.0, 8.0};
  EXPECT_EQ(mdl_nest_locate_choice(&f.tree, stray, 0, &node, &alt), 1);
  // A failed look-up leaves the node as it was, which the marker -7 shows, yet still stores the
  // alternative's code. Callers must test the return value before using the node.
  EXPECT_EQ(node, -7);
  EXPECT_EQ(alt, 8);
  // This value does not fit a 32-bit integer and must count as not found.
  const double huge[] = {0.0, 1e300};
  EXPECT_EQ(mdl_nest_locate_choice(&f.tree, huge, 0, &node, &alt), 1);

  // Two CHOICE= variables: the nest code picks the path-table entry.
  std::string entries = "000010000200003";
  char key[10] = {};
  NestPathTable table{entries.data(), key, 3, 5, 5};
  f.tree.alt_key_table = &table;
  f.tree.alt_key_kind = 2;
  f.tree.alt_column = 0;
  // The first column is now the nest code and the next one the alternative: 2 matches the second
  // five-character entry, node 1, whose only member is 3.
  const double pair[] = {2.0, 3.0};
  EXPECT_EQ(mdl_nest_locate_choice(&f.tree, pair, 0, &node, &alt), 0);
  EXPECT_EQ(node, 1);
  EXPECT_EQ(alt, 3);
  node = -7;
  // Alternative 3 exists in the tree, but no entry matches nest code 4, so the look-up fails
  // without searching the other nests.
  const double unknown[] = {4.0, 3.0};
  EXPECT_EQ(mdl_nest_locate_choice(&f.tree, unknown, 0, &node, &alt), 1);
  EXPECT_EQ(node, -7);
}

}  // namespace
