// Queries of a built nest tree: work-area clearing, ancestor walks, node
// look-ups, locating a row's choice and the layout of the nested-logit
// parameters. They report nothing; bad arguments give neutral results.
#include "host/rt_array.h"
#include "host/rt_convert.h"
#include "host/rt_text.h"
#include "model/nest_tree.h"

#include <algorithm>

// Answers questions about a built nest tree: who a node's ancestors are, where a row's choice
// sits, and where a node's parameters stand in the parameter vector. Callers number levels from 1
// at the bottom, and level_order maps that number to the place in storage, so the other functions
// reach levels through this one. Parents are node indexes in the level above. The parameter
// functions build on one another: node counts add up to level counts, these to offsets and totals.
// Changing how a node is counted therefore moves the parameters after it.
NestLevel* mdl_nest_level(const NestTree* tree, int32_t level) {
  if (!tree || level < 1 || level > tree->level_count || !tree->levels || !tree->level_order) return nullptr;
  return &tree->levels[tree->level_order[level - 1]];
}

namespace {

const NestNode* node_at(const NestTree* tree, int32_t level, int32_t node) {
  const NestLevel* lv = mdl_nest_level(tree, level);
  if (!lv || node < 0 || node >= lv->node_count) return nullptr;
  return &lv->nodes[node];
}

// Children of parent P stand after those of the earlier parents, so a
// child's position is its index less the member counts before P.
int32_t members_before(const NestLevel* lv, int32_t parent) {
  int32_t sum = 0;
  for (int32_t i = 0; i < parent && i < lv->node_count; ++i) sum += lv->nodes[i].member_count;
  return sum;
}

// Parameters node J of level L adds to the vector; WITH_SHARED_BLOCK says
// whether the carrier of a shared level's block counts it here.
int32_t node_params(const NestTree* tree, int32_t level, int32_t j, bool with_shared_block) {
  const NestLevel* lv = mdl_nest_level(tree, level);
  const NestNode& n = lv->nodes[j];
  // A node without members adds nothing, not even its utility parameters.
  if (n.member_count <= 0) return 0;
  int32_t count = 0;
  if (!lv->shared_utility || (with_shared_block && n.holds_shared_utility)) count += n.utility_count;
  // The inclusive-value parameters belong to the links from this node down to its children, so
  // they are counted at the upper node, and level 1 has none.
  if (level >= 2 && !n.no_child_iv) count += mdl_nest_iv_param_count(tree, level - 1, j);
  return count;
}

int32_t level_params(const NestTree* tree, int32_t level) {
  const NestLevel* lv = mdl_nest_level(tree, level);
  int32_t sum = 0;
  for (int32_t j = 0; j < lv->node_count; ++j) sum += node_params(tree, level, j, true);
  return sum;
}

}  // namespace

void mdl_nest_clear_counts(NestTree* tree, int32_t level) {
  for (int32_t l = 1; l <= tree->level_count; ++l) {
    // A level below 1 means all levels; one above the top matches none and clears nothing.
    if (level >= 1 && l != level) continue;
    NestLevel* lv = mdl_nest_level(tree, l);
    for (int32_t j = 0; j < lv->node_count; ++j) lv->nodes[j].visit_count = 0;
  }
}

void mdl_nest_clear_vectors(NestTree* tree, int32_t level) {
  for (int32_t l = 1; l <= tree->level_count; ++l) {
    if (level >= 1 && l != level) continue;
    NestLevel* lv = mdl_nest_level(tree, l);
    for (int32_t j = 0; j < lv->node_count; ++j) {
      NestNode& n = lv->nodes[j];
      if (n.member_work) std::fill_n(n.member_work, n.member_count, 0.0);
    }
  }
}

int32_t mdl_nest_ancestor(const NestTree* tree, int32_t level_i, int32_t node, int32_t level_j) {
  // A target above the root has no node; walking there would read past the
  // level array.
  if (level_j < level_i || level_i < 1 || level_j > tree->level_count) return -1;
  if (!node_at(tree, level_i, node)) return -1;
  // Each step replaces node by its parent one level up. When both levels are equal no step runs
  // and the node itself is the answer.
  for (int32_t l = level_i; l < level_j; ++l) {
    node = mdl_nest_level(tree, l)->nodes[node].parent;
    if (!node_at(tree, l + 1, node)) return -1;
  }
  return node;
}

int32_t mdl_nest_member_position(const NestTree* tree, int32_t level, int32_t node, int32_t value) {
  const NestNode* n = node_at(tree, level, node);
  if (!n) return -1;
  for (int32_t m = 0; m < n->member_count; ++m)
    if (n->members[m] == value) return m;
  return -1;
}

int32_t mdl_nest_position_in_parent(const NestTree* tree, int32_t level, int32_t node) {
  const NestNode* n = node_at(tree, level, node);
  const NestLevel* up = mdl_nest_level(tree, level + 1);
  if (!n || !up) return -1;
  // Nothing stands before the children of parent 0, so the index is already the position. If
  // parents 0 and 1 have 2 and 3 members, node 4 is at position 4 - 2 = 2 under parent 1.
  if (n->parent <= 0) return node;
  return node - members_before(up, n->parent);
}

int32_t mdl_nest_locate_choice(const NestTree* tree, const double* row, int32_t, int32_t* node, int32_t* alternative) {
  const NestLevel* first = mdl_nest_level(tree, 1);
  if (!first) return 1;
  const int32_t col = tree->alt_column;
  // With a kind below 2 the row holds just the alternative's code, and the nest is the first
  // level-1 node that lists it. Otherwise the row holds the ancestor ids in L - 1 columns and then
  // the alternative, and the nest is found by its key.
  if (tree->alt_key_kind < 2) {
    int32_t code = 0;
    if (!rt_trunc_to_int32(row[col], &code)) return 1;
    *alternative = code;
    for (int32_t j = 0; j < first->node_count; ++j) {
      const NestNode& n = first->nodes[j];
      if (rt_count_equal(n.members, n.member_count, &code, kElemInt32B) > 0) {
        *node = j;
        return 0;
      }
    }
    return 1;
  }
  const NestPathTable* table = tree->alt_key_table;
  const int32_t levels = tree->level_count;
  if (!table || !table->key) return 1;
  for (int32_t l = 0; l < levels - 1; ++l) {
    int32_t code = 0;
    if (!rt_trunc_to_int32(row[col + l], &code)) return 1;
    // The ids are joined as fixed-width digits: with L = 3 and a width of 5, ids 2 and 13 give
    // "0000200013". The key is written into the table's own buffer, so each call overwrites the
    // last one's, although the tree is passed as const.
    if (rt_int_to_zero_padded(code, table->key + l * table->field_width, table->field_width) != 0) return 1;
  }
  int32_t code = 0;
  if (!rt_trunc_to_int32(row[col + levels - 1], &code)) return 1;
  *alternative = code;
  // The entry's index is returned as the node, so the entries must stand in level-1 node order.
  // The alternative is not checked against that nest's members.
  for (int32_t e = 0; e < table->entry_count; ++e) {
    const char* entry = table->entries + static_cast<int64_t>(e) * table->key_length;
    bool equal = true;
    for (int32_t c = 0; c < table->key_length && equal; ++c) equal = entry[c] == table->key[c];
    if (equal) {
      *node = e;
      return 0;
    }
  }
  return 1;
}

int32_t mdl_nest_is_ancestor(const NestTree* tree, int32_t level_i, int32_t node_a, int32_t level_j, int32_t node_b) {
  if (!node_at(tree, level_j, node_b)) return 0;
  // Equal levels make a node its own ancestor, so the test gives 1 for a node and itself.
  const int32_t up = mdl_nest_ancestor(tree, level_i, node_a, level_j);
  return up >= 0 && up == node_b ? 1 : 0;
}

int32_t mdl_nest_find_node(const NestTree* tree, int32_t level, int32_t parent, int32_t id) {
  const NestLevel* lv = mdl_nest_level(tree, level);
  if (!lv) return -1;
  for (int32_t j = 0; j < lv->node_count; ++j)
    if (lv->nodes[j].parent == parent && lv->nodes[j].id == id) return j;
  return -1;
}

int32_t mdl_nest_param_offset(const NestTree* tree, int32_t level, int32_t node) {
  if (!node_at(tree, level, node)) return 0;
  int32_t sum = 0;
  // All parameters of the lower levels come first. An offset of 0 is also the first node's true
  // offset, so it does not show that the arguments were valid.
  for (int32_t l = 1; l < level; ++l) sum += level_params(tree, l);
  // Within the node's own level a shared block stands at the start, so the
  // nodes before this one add no utility parameters.
  for (int32_t j = 0; j < node; ++j) sum += node_params(tree, level, j, false);
  return sum;
}

int32_t mdl_nest_iv_param_index(const NestTree* tree, int32_t level, int32_t node) {
  const NestNode* c = node_at(tree, level, node);
  const NestNode* p = c ? node_at(tree, level + 1, c->parent) : nullptr;
  if (!p || p->member_count <= 0 || p->no_child_iv) return -1;
  const NestLevel* up = mdl_nest_level(tree, level + 1);
  int32_t base = mdl_nest_param_offset(tree, level + 1, c->parent);
  if (!up->shared_utility || p->holds_shared_utility) base += p->utility_count;
  // With a shared parameter every child of this parent gets the same index.
  if (tree->shared_iv) return base;
  const NestLevel* lv = mdl_nest_level(tree, level);
  // Single-member children share one parameter, numbered where the first of them stands; children
  // with two or more members take one each. Member counts 3, 1, 2, 1 under one parent give 0, 1,
  // 2, 1. The walk must start at the level's first node, because the numbers depend on the earlier
  // siblings.
  if (tree->degenerate_nests) {
    int32_t next = 0, single = -1, mine = 0;
    for (int32_t j = 0; j <= node; ++j) {
      const NestNode& child = lv->nodes[j];
      if (child.parent != c->parent) continue;
      if (child.member_count == 1) {
        if (single < 0) single = next++;
        mine = single;
      } else {
        mine = next;
        if (child.member_count >= 2) ++next;
      }
    }
    return base + mine;
  }
  // In the plain case the child's position among its siblings is its parameter's number.
  const int32_t position = node - members_before(up, c->parent);
  return position > 0 ? base + position : base;
}

int32_t mdl_nest_link_count(const NestTree* tree) {
  int32_t sum = 0;
  // Level 1 is left out because its members are alternatives, not nodes.
  for (int32_t l = 2; l <= tree->level_count; ++l) {
    const NestLevel* lv = mdl_nest_level(tree, l);
    for (int32_t j = 0; j < lv->node_count; ++j) sum += lv->nodes[j].member_count;
  }
  return sum;
}

int32_t mdl_nest_iv_param_count(const NestTree* tree, int32_t level, int32_t parent) {
  // Without a level above there is no parent to count for.
  const NestNode* p = level >= 1 ? node_at(tree, level + 1, parent) : nullptr;
  if (!p) return 0;
  // The sharing is within a parent: each parent still counts one parameter of its own.
  if (tree->shared_iv) return 1;
  const int32_t n = p->member_count;
  if (!tree->degenerate_nests) return n;
  const NestLevel* lv = mdl_nest_level(tree, level);
  int32_t k = 0;
  for (int32_t j = 0; j < lv->node_count; ++j)
    if (lv->nodes[j].parent == parent && lv->nodes[j].member_count == 1) ++k;
  if (k > n) return 0;
  // The k single-member children count as one. This must agree with the numbering in
  // mdl_nest_iv_param_index: member counts 3, 1, 2, 1 give 4 - 2 + 1 = 3 parameters, numbered 0 to
  // 2.
  return k > 0 ? n - k + 1 : n;
}

int32_t mdl_nest_param_total(const NestTree* tree, int32_t level_count) {
  int32_t sum = 0;
  // Sums from the bottom level up; a level_count beyond the tree's gives the whole tree's total.
  for (int32_t l = 1; l <= level_count && l <= tree->level_count; ++l) sum += level_params(tree, l);
  return sum;
}
