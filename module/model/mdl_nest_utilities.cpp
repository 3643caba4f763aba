// The nest tree's switches and row positions, the UTILITY lists matched to
// its nodes, and the checks of the completed tree.
#include <cstring>

#include "abi/host_types.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/rt_array.h"
#include "host/rt_text.h"
#include "model/mdl_nest_build.h"
#include "model/mdl_nl_order.h"
#include "model/mdl_passes.h"
#include "model/nest_tree.h"
#include "msg_names.h"

namespace {

// Fills a nest tree with row positions, scale switches, the utility columns of its nodes and the
// marks that later steps read. Levels are handled from 1 upwards, because a level that no UTILITY
// list names gathers its columns from the level below. Once the levels have their columns,
// repeated members are rejected, empty nodes lose their utilities and nodes without inclusive
// values are marked. A nonzero return from a step ends the assignment, and the tree keeps what was
// written up to then.
constexpr int32_t kField = 5;

bool contains(const int32_t* values, int32_t count, int32_t v) {
  return count > 0 && rt_count_equal(values, count, &v, kElemInt32B) > 0;
}

// The node borrows the list's position array instead of copying it, so the UtilitySpec must live
// as long as the tree uses it; several nodes may point to the same array.
void give(NestNode& node, const UtilitySpec* u) {
  node.utility_columns = u->positions;
  node.utility_count = u->var_count;
}

// The ancestor of node j of level l at the next level, by running member sums.
int32_t parent_by_position(const NestTree* tree, int32_t level, int32_t j) {
  // Nodes are laid out in the order of their parents, so the member counts give the ranges. With
  // counts 2, 0, 3, node 2 belongs to parent 2: the sums are 2, 2, 5, and 5 is the first above 2.
  // A parent without members is never chosen.
  const NestLevel* up = mdl_nest_level(tree, level + 1);
  if (!up) return -1;
  int32_t sum = 0;
  for (int32_t k = 0; k < up->node_count; ++k) {
    sum += up->nodes[k].member_count;
    if (sum > j) return k;
  }
  return -1;
}

// Node j of level l is the one the path names: its id, then its ancestors'.
bool path_matches(const NestTree* tree, int32_t level, int32_t j, const UtilitySpec* u, char* a, char* b) {
  // Entry 0 of groups holds the member values, so the path starts at entry 1, which is compared
  // with the node's own level; entry 2 is compared one level up, and so on.
  for (int32_t g = 1; g < u->group_count; ++g) {
    const NestLevel* lv = mdl_nest_level(tree, level + g - 1);
    if (!lv || j < 0 || j >= lv->node_count) return false;
    // Both numbers are compared as zero-padded text of kField characters, and a number that fails
    // to convert counts as a mismatch.
    if (rt_int_to_zero_padded(lv->nodes[j].id, a, kField) != 0 ||
        rt_int_to_zero_padded(u->groups[g].value, b, kField) != 0 || std::memcmp(a, b, kField) != 0)
      return false;
    j = parent_by_position(tree, level + g - 1, j);
  }
  return true;
}

// Returns 1 after a message, else 0. *named is set as soon as one list belongs to the level, which
// tells the caller not to inherit columns for it.
int32_t apply_level(const NestTree* tree, NestLevel* lv, int32_t level, const NlUtilityOrder* order, char* a, char* b,
                    bool* named) {
  // Kept outside the loop over the lists, so the warning about a value in no nest appears at most
  // once per level.
  bool warned = false;
  for (int32_t i = 0; order && i < order->list_count; ++i) {
    const UtilitySpec* u = order->lists[i];
    if (u->level != level) continue;
    *named = true;
    const UtilityGroup& group = u->groups[0];
    const bool has_group = group.count > 0;
    const bool has_path = u->group_count >= 2;
    if (!has_group && !has_path) {
      if (level != 1) {
        host_msg_issue(msg::utility_no_group_above_level1);
        return 1;
      }
      // A bare list serves the whole of level 1. The shared_utility flag makes the parameter count
      // take these columns once instead of once per nest, and the match count below does not
      // apply.
      for (int32_t j = 0; j < lv->node_count; ++j)
        if (lv->nodes[j].member_count > 0) give(lv->nodes[j], u);
      lv->shared_utility = 1;
      continue;
    }
    int32_t matched = 0;
    if (!has_path) {
      for (int32_t j = 0; j < lv->node_count; ++j) {
        NestNode& node = lv->nodes[j];
        bool all = true;
        // The node's members must all be in the group, but the group may hold more. For nests
        // {1,2} and {3,4}, group {1,2} matches only the first, while {1,2,3,4} matches both and is
        // refused below.
        for (int32_t m = 0; m < node.member_count && all; ++m) all = contains(group.values, group.count, node.members[m]);
        if (!all) continue;
        give(node, u);
        ++matched;
      }
      // The reverse direction: a group value that no nest of this level holds only warns, and the
      // list can still be applied.
      for (int32_t g = 0; g < group.count && !warned; ++g) {
        bool member = false;
        for (int32_t j = 0; j < lv->node_count && !member; ++j)
          member = contains(lv->nodes[j].members, lv->nodes[j].member_count, group.values[g]);
        if (!member) {
          host_msg_issue(msg::utility_group_no_nest, level);
          warned = true;
        }
      }
    } else {
      for (int32_t j = 0; j < lv->node_count; ++j) {
        NestNode& node = lv->nodes[j];
        if (!path_matches(tree, level, j, u, a, b)) continue;
        if (has_group) {
          // With a path as well, a subset is not enough: equal counts are required before the
          // members are looked up.
          bool all = node.member_count == group.count;
          for (int32_t m = 0; m < node.member_count && all; ++m)
            all = contains(group.values, group.count, node.members[m]);
          if (!all) continue;
        }
        give(node, u);
        ++matched;
      }
    }
    // Zero matches and several matches are refused alike, since a list must settle on exactly one
    // node.
    if (matched != 1) {
      host_msg_issue(msg::utility_nest_unmatched);
      return 1;
    }
  }
  return 0;
}

// A level no list names takes its children's columns, which needs its
// member counts to cover the level below.
int32_t inherit_columns(HostAllocator* pool, const NestTree* tree, NestLevel* lv, int32_t level) {
  // The level below must already have its columns, hence the ascending order in the caller. Level
  // 1 never gets here.
  const NestLevel* below = mdl_nest_level(tree, level - 1);
  int32_t sum = 0;
  for (int32_t j = 0; j < lv->node_count; ++j) sum += lv->nodes[j].member_count;
  // The equal sum keeps the running index child + c inside the lower level's nodes in the loop
  // below.
  if (!below || sum != below->node_count) {
    host_msg_issue(msg::nest_levels_mismatch, level);
    return 1;
  }
  // Children are consecutive, so child advances by each node's member count. With member counts 2
  // and 1 over utility counts 1, 2, 3, the first node gets 1 + 2 = 3 entries and the second gets
  // 3.
  for (int32_t j = 0, child = 0; j < lv->node_count; ++j) {
    NestNode& node = lv->nodes[j];
    int32_t total = 0;
    for (int32_t c = 0; c < node.member_count; ++c) total += below->nodes[child + c].utility_count;
    if (total > 0) {
      node.child_columns = static_cast<int32_t*>(proc_alloc_or_end(pool, int64_t{total} * 4, kHostAllocZeroed));
      for (int32_t c = 0, at = 0; c < node.member_count; ++c) {
        const NestNode& kid = below->nodes[child + c];
        if (kid.utility_count > 0 && kid.utility_columns)
          std::memcpy(node.child_columns + at, kid.utility_columns, static_cast<size_t>(kid.utility_count) * 4);
        // Advances even when the child has a count but no columns; its entries then stay zero from
        // the allocation.
        at += kid.utility_count;
      }
    }
    child += node.member_count;
  }
  return 0;
}

// Members must be unique within a level; the same value on two levels is accepted. At most one
// node per level becomes the holder of the shared utility: the first with both members and
// columns.
int32_t check_members(NestTree* tree) {
  for (int32_t level = 1; level <= tree->level_count; ++level) {
    NestLevel* lv = mdl_nest_level(tree, level);
    bool carrier = false;
    for (int32_t k = 0; k < lv->node_count; ++k) {
      NestNode& node = lv->nodes[k];
      for (int32_t m = 0; m < node.member_count; ++m) {
        const int32_t v = node.members[m];
        // Looking only at the m entries before this one keeps a member from matching itself.
        // Earlier nodes need no search, since they were already compared with this one.
        bool twice = contains(node.members, m, v);
        for (int32_t later = k + 1; later < lv->node_count && !twice; ++later)
          twice = contains(lv->nodes[later].members, lv->nodes[later].member_count, v);
        if (twice) {
          host_msg_issue(msg::nest_member_twice);
          return 1;
        }
      }
      if (node.member_count <= 0) {
        node.utility_count = 0;
        node.utility_columns = nullptr;
      } else if (!carrier && node.utility_count > 0) {
        node.holds_shared_utility = 1;
        carrier = true;
      }
    }
  }
  return 0;
}

bool has_members_below(const NestLevel* below, int32_t from, int32_t count) {
  for (int32_t c = from; c < from + count && c < below->node_count; ++c)
    if (below->nodes[c].member_count > 0) return true;
  return false;
}

// Nodes whose children hold nothing carry no inclusive values, unless a
// nest between them and the alternatives branches (926).
int32_t mark_no_iv(NestTree* tree) {
  for (int32_t level = tree->level_count; level >= 2; --level) {
    NestLevel* lv = mdl_nest_level(tree, level);
    const NestLevel* below = mdl_nest_level(tree, level - 1);
    for (int32_t j = 0; j < lv->node_count; ++j) {
      NestNode& node = lv->nodes[j];
      if (node.member_count < 2) continue;
      int32_t child = -1;
      // Only the first child is searched by id; the others are taken to follow it directly,
      // member_count nodes in all.
      for (int32_t c = 0; c < below->node_count && child < 0; ++c)
        if (contains(node.members, node.member_count, below->nodes[c].id)) child = c;
      if (child >= 0 && has_members_below(below, child, node.member_count)) continue;
      bool branched = false;
      // Level 2 has no nest level between itself and level 1, so the search for branching starts
      // at level 3.
      if (level >= 3) {
        const NestLevel* first = mdl_nest_level(tree, 1);
        for (int32_t n = 0; n < first->node_count && !branched; ++n) {
          if (!mdl_nest_is_ancestor(tree, 1, n, level, j)) continue;
          for (int32_t up = 2; up <= level - 1 && !branched; ++up) {
            const int32_t a = mdl_nest_ancestor(tree, 1, n, up);
            branched = a >= 0 && mdl_nest_level(tree, up)->nodes[a].member_count >= 2;
          }
        }
      }
      // The message ends the marking but not the assignment: 0 is returned, and this node and
      // those not yet visited are left unmarked.
      if (branched) {
        host_msg_issue(msg::nest_tree_empty_nest);
        return 0;
      }
      node.no_child_iv = 1;
    }
  }
  return 0;
}

}  // namespace

int32_t mdl_nest_assign_utilities(const NestUtilityInputs& in) {
  NestTree* tree = in.tree;
  if (!tree || tree->level_count < 1) return 1;
  // spscale wins over samescale: with both set, shared_iv is 0 and degenerate_nests is 1.
  tree->shared_iv = in.samescale && !in.spscale ? 1 : 0;
  tree->degenerate_nests = in.spscale ? 1 : 0;
  tree->alt_column = in.alt_column;
  tree->alt_key_kind = in.alt_key_kind;
  tree->choice_column = in.choice_column;
  const int32_t L = tree->level_count;
  // One buffer serves as two text areas of kField * L bytes each; for three levels that is 30
  // bytes, the second area starting at byte 15.
  auto* keys = static_cast<char*>(proc_alloc_or_end(in.pool, int64_t{2} * kField * L, kHostAllocZeroed));
  const NlUtilityOrder* order = in.order;
  for (int32_t level = 1; level <= L; ++level) {
    NestLevel* lv = mdl_nest_level(tree, level);
    lv->shared_utility = 0;
    bool named = false;
    if (apply_level(tree, lv, level, order, keys, keys + kField * L, &named) != 0) return 1;
    if (named) continue;
    if (level == 1) {
      host_msg_issue(msg::utility_level1_missing);
      return 1;
    }
    if (inherit_columns(in.pool, tree, lv, level) != 0) return 1;
  }
  if (mdl_nest_level(tree, L)->node_count < 1 || mdl_nest_level(tree, L)->nodes[0].member_count < 2) {
    host_msg_issue(msg::top_nest_too_small);
    return 1;
  }
  // Runs after all levels have inherited, because it clears the utilities of empty nodes.
  if (check_members(tree) != 0) return 1;
  return mark_no_iv(tree);
}

// Expects the tree and the UTILITY order to be in the run state already. A null order names no
// level, so the assignment then fails at level 1.
int32_t mdl_nest_apply_utilities(ProcContext* ctx) {
  const ModelState* ms = ctx->mstate;
  const ModelFlags* f = ctx->mflags;
  // The row holds one ID variable whichever statement named it, so the
  // CHOICE= values start right after it.
  const PassLayout layout = mdl_pass_layout(ms);
  return mdl_nest_assign_utilities({.tree = ctx->run->nest_cur,
                                    .order = static_cast<const NlUtilityOrder*>(ctx->run->nl_utility_order),
                                    .samescale = f->samescale,
                                    .spscale = f->spscale,
                                    .alt_column = layout.choice,
                                    .choice_column = layout.response,
                                    .alt_key_kind = ms->choice_cols,
                                    .pool = ctx->model_pool});
}
