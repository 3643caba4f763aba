// Hand-built nest trees for the tests of the tree's queries and names.
#pragma once
#include <cstdint>
#include <vector>

#include "model/nest_tree.h"

struct NodeSpec {
  std::vector<int32_t> members;
  int32_t parent = 0;
  int32_t id = 1;
  int32_t utility = 0;
  bool carries = false;
  bool no_iv = false;
};

// A tree whose levels are stored in reverse order, so every query has to go
// through level_index.
struct TreeFixture {
  std::vector<std::vector<NodeSpec>> specs;  // level 1 first
  std::vector<std::vector<NestNode>> nodes;
  std::vector<std::vector<double>> work;
  std::vector<NestLevel> levels;
  std::vector<int32_t> index;
  NestTree tree{};

  explicit TreeFixture(std::vector<std::vector<NodeSpec>> s, std::vector<bool> shared = {}) : specs(std::move(s)) {
    const int32_t L = static_cast<int32_t>(specs.size());
    nodes.resize(L);
    levels.resize(L);
    index.resize(L);
    for (int32_t l = 0; l < L; ++l) {
      const int32_t at = L - 1 - l;
      index[l] = at;
      for (NodeSpec& ns : specs[l]) {
        NestNode n{};
        n.members = ns.members.data();
        n.member_count = static_cast<int32_t>(ns.members.size());
        n.parent = ns.parent;
        n.id = ns.id;
        n.utility_count = ns.utility;
        n.holds_shared_utility = ns.carries ? 1 : 0;
        n.no_child_iv = ns.no_iv ? 1 : 0;
        nodes[l].push_back(n);
      }
      levels[at].nodes = nodes[l].data();
      levels[at].node_count = static_cast<int32_t>(nodes[l].size());
      levels[at].shared_utility = l < static_cast<int32_t>(shared.size()) && shared[l] ? 1 : 0;
    }
    tree.levels = levels.data();
    tree.level_order = index.data();
    tree.level_count = L;
  }
};
