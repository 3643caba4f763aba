// The nested-logit steps of the MODEL statement's interpretation: the
// UTILITY lists ordered by level, the parameter count walked over the tree,
// the nested-logit work arrays and the map from the tree's alternatives to
// their level-1 nests.
#include "abi/host_types.h"
#include "model/mdl_nl_setup.h"
#include "msg_names.h"

#include <cstddef>
#include <cstring>

#include "abi/host_env.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/module_globals.h"
#include "host/rt_array.h"
#include "host/step_codes.h"
#include "model/mdl_names.h"
#include "model/mdl_nest_param_names.h"
#include "model/mdl_nl_order.h"
#include "model/mdl_setup.h"
#include "model/nest_tree.h"

namespace {

// An earlier nonzero status stands (an allocation that fails ends the step
// itself).
int32_t fail(ProcContext* ctx, int32_t code) {
  if (ctx->status == 0) ctx->status = code;
  return ctx->status;
}

// Two lists of one level repeat each other when they share a group member,
// their paths agree entry by entry and their groups are as large.
bool repeats(const UtilitySpec* a, const UtilitySpec* b) {
  // Two lists without group members share nothing, so they are never taken as repeats. Groups
  // {1,2} and {2,3} with the same path are, because they share 2 and both have two values.
  const UtilityGroup& ga = a->groups[0];
  const UtilityGroup& gb = b->groups[0];
  if (ga.count != gb.count || a->group_count != b->group_count) return false;
  bool shared = false;
  for (int32_t i = 0; i < ga.count && !shared; ++i)
    shared = rt_count_equal(gb.values, gb.count, &ga.values[i], kElemInt32B) > 0;
  if (!shared) return false;
  // Entry 0 is the member group compared above; the path begins at entry 1.
  for (int32_t g = 1; g < a->group_count; ++g)
    if (a->groups[g].value != b->groups[g].value) return false;
  return true;
}

}  // namespace

// Counts the lists and finds the largest level first, then walks the chain once per level. Lists
// of one level keep their chain order, and of repeated lists the first is kept.
int32_t mdl_nl_order_utilities(HostAllocator* pool, const UtilitySpec* head, int32_t response_count,
                               const NestTree* tree, NlUtilityOrder** out) {
  int32_t n = 0;
  int32_t top = 0;
  for (const UtilitySpec* u = head; u; u = u->next) {
    ++n;
    top = rt_max_int(top, u->level);
  }
  auto* order = static_cast<NlUtilityOrder*>(proc_alloc_or_end(pool, sizeof(NlUtilityOrder), kHostAllocBlockCleared));
  auto* lists = n > 0 ? static_cast<const UtilitySpec**>(proc_alloc_or_end(
                            pool, int64_t{n} * static_cast<int64_t>(sizeof(void*)), kHostAllocBlockCleared))
                      : nullptr;
  // The cleared record is handed out before the checks, so a caller that gets a failure still sees
  // an order with no lists.
  std::memset(order, 0, sizeof *order);
  *out = order;
  if (top < 1) {
    host_msg_issue(msg::utility_none_above_level1);
    return kStepDataError;
  }
  int32_t placed = 0;
  for (int32_t level = 1; level <= top; ++level) {
    const int32_t level_start = placed;
    for (const UtilitySpec* u = head; u; u = u->next) {
      if (u->level != level) continue;
      bool repeat = false;
      // Only lists already placed for this level are compared, from level_start on. The array of n
      // entries suffices, as each list has a single level and is placed at most once.
      for (int32_t k = placed - 1; k >= level_start && !repeat; --k) repeat = repeats(u, lists[k]);
      if (!repeat) lists[placed++] = u;
    }
  }
  if (placed == 0) {
    host_msg_issue(msg::utility_none_above_level1);
    return kStepDataError;
  }
  const int32_t h = response_count;
  order->first = h >= 2 ? h : (tree ? tree->level_count : 0);
  order->top_level = top;
  order->list_count = placed;
  order->lists = lists;
  return 0;
}

// The order is stored even when the call fails. The value returned on failure is the status that
// stands, which may be an earlier one.
int32_t mdl_nl_utility_order(ProcContext* ctx) {
  RunState* run = ctx->run;
  const UtilitySpec* head = run->utility_cur ? run->utility_cur->head : nullptr;
  NlUtilityOrder* order = nullptr;
  const int32_t rc = mdl_nl_order_utilities(ctx->model_pool, head, ctx->mstate ? ctx->mstate->response_count : 0,
                                            run->nest_cur, &order);
  if (order) run->nl_utility_order = order;
  return rc != 0 ? fail(ctx, rc) : 0;
}

// Reads the utility counts, shared_utility and no_child_iv, so the utilities must be assigned to
// the tree first. Without a tree it returns 0.
int32_t mdl_nl_param_count(ProcContext* ctx) {
  NestTree* tree = ctx->run->nest_cur;
  if (!tree) return 0;
  int32_t k = 0;
  int32_t widest = 0;
  for (int32_t level = 1; level <= tree->level_count; ++level) {
    const NestLevel* lv = mdl_nest_level(tree, level);
    bool first_with_members = true;
    for (int32_t j = 0; j < lv->node_count; ++j) {
      const NestNode& node = lv->nodes[j];
      if (node.member_count <= 0) continue;
      widest = rt_max_int(widest, node.utility_count);
      // On a shared level only the first node with members adds its columns. Three nests with the
      // same 2 columns add 2 when shared and 6 when not.
      if (!lv->shared_utility || first_with_members) k += node.utility_count;
      first_with_members = false;
      // Inclusive value parameters belong to the level below, hence level - 1; a node marked
      // no_child_iv adds none.
      if (level >= 2 && !node.no_child_iv) k += mdl_nest_iv_param_count(tree, level - 1, j);
    }
  }
  tree->max_utility_params = widest;
  return k;
}

// Takes one double per parameter, so param_count must be settled before. The result is the
// context's status, so an earlier failure is returned too.
int32_t mdl_nl_arrays(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  ms->set_gradient = static_cast<double*>(mdl_alloc(ctx, int64_t{ms->param_count} * 8, kHostAllocWork));
  return ctx->status;
}

int32_t mdl_nl_alternative_nest(ProcContext* ctx) {
  NestTree* tree = ctx->run->nest_cur;
  if (!tree) return 0;
  // The map is indexed like sorted_alts, one entry per alternative.
  tree->alt_leaf_node = static_cast<int32_t*>(mdl_alloc(ctx, int64_t{tree->alt_count} * 4, kHostAllocZeroed));
  if (ctx->status != 0) return ctx->status;
  const NestLevel* first = mdl_nest_level(tree, 1);
  for (int32_t a = 0; a < tree->alt_count; ++a) {
    // Stays -1 when no level-1 nest lists the alternative, so readers must test for a negative
    // value before using it as a node index. Otherwise the first nest that lists it wins.
    tree->alt_leaf_node[a] = -1;
    for (int32_t j = 0; first && j < first->node_count; ++j) {
      const NestNode& node = first->nodes[j];
      if (rt_count_equal(node.members, node.member_count, &tree->sorted_alts[a], kElemInt32B) > 0) {
        tree->alt_leaf_node[a] = j;
        break;
      }
    }
  }
  return 0;
}
