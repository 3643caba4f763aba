// Hand-built nest trees for the nested-logit likelihood tests, with the
// fields the likelihood reads beyond the queries' (alternatives and their
// nests, the row slots of the codes and the response, the key table of a
// tree from level codes), and a naive evaluator of the model to check the
// routines against.
#pragma once
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lik_harness.h"
#include "model/nest_tree.h"

struct NlNode {
  std::vector<int32_t> members;
  int32_t parent = 0;
  int32_t id = 1;
  std::vector<int32_t> columns;  // row slots of the node's utility variables
  bool no_iv = false;
};

// The rows hold k regressors in slots 1..k, the response at k + 1, the ID at
// k + 2 and the CHOICE= values from k + 3: the alternative code, or with
// level codes the ids of the nest's ancestors from level L - 1 down to 1,
// then the alternative code.
struct NlTree {
  std::vector<std::vector<NlNode>> spec;  // level 1 first
  std::vector<std::vector<NestNode>> nodes;
  std::vector<NestLevel> levels;
  std::vector<int32_t> index;
  std::vector<std::vector<double>> node_work;
  // Per level, as the data's builder lays them out: every node's member
  // work vector one after another, then every node's member probabilities.
  std::vector<std::vector<double>> member_block;
  std::vector<int32_t> alternatives, alternative_nest;
  std::string entries;
  std::vector<char> key;
  NestPathTable table{};
  NestTree tree{};
  int32_t k = 0;

  NlTree(std::vector<std::vector<NlNode>> s, int32_t regressors, bool level_codes = false, bool same_iv = false,
         bool degenerate_iv = false, bool shared_level1 = false)
      : spec(std::move(s)), k(regressors) {
    const int32_t L = static_cast<int32_t>(spec.size());
    nodes.resize(L);
    levels.resize(L);
    index.resize(L);
    node_work.resize(L);
    member_block.resize(L);
    // Levels stored in reverse, so that every look-up goes through the index.
    for (int32_t l = 0; l < L; ++l) {
      const int32_t at = L - 1 - l;
      index[l] = at;
      for (NlNode& ns : spec[l]) {
        NestNode n{};
        n.members = ns.members.data();
        n.member_count = static_cast<int32_t>(ns.members.size());
        n.parent = ns.parent;
        n.id = ns.id;
        n.utility_columns = ns.columns.data();
        n.utility_count = static_cast<int32_t>(ns.columns.size());
        n.no_child_iv = ns.no_iv ? 1 : 0;
        nodes[l].push_back(n);
      }
      node_work[l].assign(nodes[l].size(), 0.0);
      size_t total = 0;
      for (const NestNode& n : nodes[l]) total += static_cast<size_t>(n.member_count);
      member_block[l].assign(2 * total, 0.0);
      size_t at_member = 0;
      for (NestNode& n : nodes[l]) {
        n.member_work = member_block[l].data() + at_member;
        n.member_probs = member_block[l].data() + total + at_member;
        at_member += static_cast<size_t>(n.member_count);
      }
      levels[at].nodes = nodes[l].data();
      levels[at].node_count = static_cast<int32_t>(nodes[l].size());
      levels[at].node_sums = node_work[l].data();
      // A shared level-1 utility: the first nest carries the block.
      if (l == 0 && shared_level1) {
        levels[at].shared_utility = 1;
        nodes[0][0].holds_shared_utility = 1;
      }
    }
    for (size_t j = 0; j < spec[0].size(); ++j)
      for (int32_t a : spec[0][j].members) {
        alternatives.push_back(a);
        alternative_nest.push_back(static_cast<int32_t>(j));
      }
    tree.levels = levels.data();
    tree.level_order = index.data();
    tree.level_count = L;
    tree.sorted_alts = alternatives.data();
    tree.alt_leaf_node = alternative_nest.data();
    tree.alt_count = static_cast<int32_t>(alternatives.size());
    tree.choice_column = k + 1;
    tree.alt_column = k + 3;
    tree.alt_key_kind = level_codes ? L : 1;
    tree.shared_iv = same_iv ? 1 : 0;
    tree.degenerate_nests = degenerate_iv ? 1 : 0;
    if (level_codes) {
      for (size_t j = 0; j < spec[0].size(); ++j)
        for (int32_t id : path(static_cast<int32_t>(j))) {
          char field[8];
          std::snprintf(field, sizeof field, "%05d", id);
          entries += field;
        }
      key.assign(static_cast<size_t>(5 * (L - 1)), ' ');
      table.entries = entries.data();
      table.key = key.data();
      table.entry_count = static_cast<int32_t>(spec[0].size());
      table.key_length = 5 * (L - 1);
      table.field_width = 5;
      tree.alt_key_table = &table;
    }
  }
  NlTree(const NlTree&) = delete;

  int32_t L() const { return tree.level_count; }
  int32_t n() const { return mdl_nest_param_total(&tree, tree.level_count); }
  // The ids of level-1 nest j's ancestors from level L - 1 down to 1.
  std::vector<int32_t> path(int32_t j) const {
    std::vector<int32_t> ids(static_cast<size_t>(L() - 1), 0);
    int32_t node = j;
    for (int32_t l = 1; l < L(); ++l) {
      ids[static_cast<size_t>(L() - 1 - l)] = spec[static_cast<size_t>(l - 1)][static_cast<size_t>(node)].id;
      node = spec[static_cast<size_t>(l - 1)][static_cast<size_t>(node)].parent;
    }
    return ids;
  }
  int32_t nest_of(int32_t code) const {
    for (size_t a = 0; a < alternatives.size(); ++a)
      if (alternatives[a] == code) return alternative_nest[a];
    return -1;
  }
  // One observation: x, response, ID and the CHOICE= values of code.
  std::vector<double> obs(const std::vector<double>& x, double y, double id, int32_t code) const {
    std::vector<double> o = x;
    o.push_back(y);
    o.push_back(id);
    if (tree.alt_key_kind > 1) {
      const int32_t j = nest_of(code);
      for (int32_t c : path(j < 0 ? 0 : j)) o.push_back(c);
    }
    o.push_back(code);
    return o;
  }
};

// The LikSpec of a BY group over tree t with the harness's settings.
inline LikSpec nl_spec(const NlTree& t, std::vector<std::vector<double>> obs, std::vector<double> b) {
  LikSpec s;
  s.k = t.k;
  s.obs = std::move(obs);
  s.b = std::move(b);
  s.alt_count = t.tree.alt_count;
  s.choice_vars = t.tree.alt_key_kind;
  s.n_params = t.n();
  return s;
}

// The model written out: per set, level-1 sums over the nest's rows, each
// child's W at the first row below it, probabilities as products of the
// levels; with long doubles.
struct NaiveNl {
  const NlTree& t;
  const std::vector<double>& b;
  const std::vector<double>& scales;

  long double x(const std::vector<double>& o, int32_t slot) const {
    const long double v = o[static_cast<size_t>(slot - 1)];
    return scales.empty() ? v : v / scales[static_cast<size_t>(slot - 1)];
  }
  long double U(int32_t level, int32_t node, const std::vector<double>& o) const {
    const NlNode& ns = t.spec[static_cast<size_t>(level - 1)][static_cast<size_t>(node)];
    const int32_t off = mdl_nest_param_offset(&t.tree, level, node);
    long double u = 0;
    for (size_t j = 0; j < ns.columns.size(); ++j) u += b[off + j] * x(o, ns.columns[j]);
    return u;
  }
  int32_t anc(int32_t nest, int32_t level) const { return mdl_nest_ancestor(&t.tree, 1, nest, level); }
  // ln P of row `chosen` of the set.
  long double log_prob(const std::vector<std::vector<double>>& set, size_t chosen) const {
    const int32_t L = t.L();
    const int32_t code_slot = t.k + 2 + t.tree.alt_key_kind;
    std::vector<int32_t> nest(set.size());
    for (size_t r = 0; r < set.size(); ++r) nest[r] = t.nest_of(static_cast<int32_t>(set[r][static_cast<size_t>(code_slot - 1)]));
    std::map<std::pair<int32_t, int32_t>, long double> S, W;
    for (size_t r = 0; r < set.size(); ++r) S[{1, nest[r]}] += std::exp(U(1, nest[r], set[r]));
    for (int32_t l = 2; l <= L; ++l) {
      std::map<int32_t, bool> seen;
      for (size_t r = 0; r < set.size(); ++r) {
        const int32_t c = anc(nest[r], l - 1), v = anc(nest[r], l);
        if (seen[c]) continue;
        seen[c] = true;
        const int32_t iv = mdl_nest_iv_param_index(&t.tree, l - 1, c);
        const long double w = U(l, v, set[r]) + (iv >= 0 ? b[iv] * std::log(S[{l - 1, c}]) : 0.0L);
        W[{l - 1, c}] = w;
        S[{l, v}] += std::exp(w);
      }
    }
    const int32_t a1 = nest[chosen];
    long double lp = U(1, a1, set[chosen]) - std::log(S[{1, a1}]);
    for (int32_t l = 2; l <= L; ++l) lp += W[{l - 1, anc(a1, l - 1)}] - std::log(S[{l, anc(a1, l)}]);
    return lp;
  }
};
