// The nested-logit steps of the MODEL statement's interpretation: the
// UTILITY lists ordered by level, the parameter count walked over the tree,
// the nested-logit work arrays, the parameter names and the map from the
// tree's alternatives to their level-1 nests.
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

// An allocation that failed has left 1016 already; it stands.
int32_t fail(ProcContext* ctx, int32_t code) {
  if (ctx->status == 0) ctx->status = code;
  return ctx->status;
}

// Two lists of one level repeat each other when they share a group member,
// their paths agree entry by entry and their groups are as large.
bool repeats(const UtilitySpec* a, const UtilitySpec* b) {
  const UtilityGroup& ga = a->groups[0];
  const UtilityGroup& gb = b->groups[0];
  if (ga.count != gb.count || a->group_count != b->group_count) return false;
  bool shared = false;
  for (int32_t i = 0; i < ga.count && !shared; ++i)
    shared = rt_count_equal(gb.values, gb.count, &ga.values[i], kElemInt32B) > 0;
  if (!shared) return false;
  for (int32_t g = 1; g < a->group_count; ++g)
    if (a->groups[g].value != b->groups[g].value) return false;
  return true;
}

}  // namespace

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

int32_t mdl_nl_utility_order(ProcContext* ctx) {
  RunState* run = ctx->run;
  const UtilitySpec* head = run->utility_cur ? run->utility_cur->head : nullptr;
  NlUtilityOrder* order = nullptr;
  const int32_t rc = mdl_nl_order_utilities(ctx->model_pool, head, ctx->mstate ? ctx->mstate->response_count : 0,
                                            run->nest_cur, &order);
  if (order) run->nl_utility_order = order;
  return rc != 0 ? fail(ctx, rc) : 0;
}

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
      if (!lv->shared_utility || first_with_members) k += node.utility_count;
      first_with_members = false;
      if (level >= 2 && !node.no_child_iv) k += mdl_nest_iv_param_count(tree, level - 1, j);
    }
  }
  tree->max_utility_params = widest;
  return k;
}

int32_t mdl_nl_arrays(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  ms->set_gradient = static_cast<double*>(mdl_alloc(ctx, int64_t{ms->param_count} * 8, kHostAllocWork));
  return ctx->status;
}

namespace {

struct NlNamer {
  ProcContext* ctx;
  ModelState* ms;
  const ModelSpec* spec;
  HostVarDesc* descs;
  int32_t written = 0;
};

void store(NlNamer& n, const char* name, int32_t length) {
  if (n.written <= n.ms->xpx_dim) mdl_text_set(&n.ms->column_names[n.written], name, length);
  ++n.written;
  n.ctx->run->name_width = rt_max_int(n.ctx->run->name_width, length);
}

// The utility names of one node; -1 after 688/373.
int32_t utility_names(NlNamer& n, const NestLevel* lv, const NestNode& node, int32_t level) {
  const int32_t h = n.spec->response_count;
  for (int32_t u = 0; u < node.utility_count; ++u) {
    const int32_t c = node.utility_columns[u];
    const int32_t list_pos = c + h - 1;
    HostVarDesc* d = &n.descs[c];
    std::memset(d, 0, sizeof *d);
    if (list_pos < 0 || list_pos >= n.spec->var_count ||
        host_var_info(n.ctx->run->data, n.spec->vars[list_pos], d) < 0 || !d->name) {
      d->name = "";
      d->name_length = 0;
    }
    if (n.ctx->run->column_descs) static_cast<void**>(n.ctx->run->column_descs)[c] = d;
    char name[kNestNameMax];
    const int32_t len = mdl_nest_utility_name(d->name, d->name_length, level, lv->shared_utility ? -1 : node.id, name);
    if (len < 0) return -1;
    store(n, name, len);
    n.ms->max_format_width = rt_max_int(n.ms->max_format_width, d->display_width);
  }
  return 0;
}

int32_t iv_names(NlNamer& n, const NestTree* tree, int32_t level, int32_t j, const NestNode& node) {
  const ModelFlags* f = n.ctx->mflags;
  int32_t* members = static_cast<int32_t*>(mdl_alloc(n.ctx, int64_t{node.member_count} * 4, kHostAllocZeroed));
  if (!members) return n.ctx->status ? -1 : 0;
  const int32_t count = mdl_nest_iv_name_members(tree, level, j, f->samescale, f->spscale, members);
  char name[kNestNameMax];
  // The stem widens the names as well.
  const int32_t stem = mdl_nest_iv_name(level, node.id, -1, name);
  if (stem < 0) return -1;
  n.ctx->run->name_width = rt_max_int(n.ctx->run->name_width, stem);
  for (int32_t m = 0; m < count; ++m) {
    const int32_t len = mdl_nest_iv_name(level, node.id, members[m], name);
    if (len < 0) return -1;
    store(n, name, len);
  }
  return 0;
}

}  // namespace

int32_t mdl_nl_names(ProcContext* ctx) {
  const NestTree* tree = ctx->run->nest_cur;
  if (!tree) return 0;
  NlNamer n{ctx, ctx->mstate, mdl_spec(ctx), nullptr};
  const int32_t slots = rt_max_int(ctx->mstate->design_dim, 1);
  n.descs = static_cast<HostVarDesc*>(mdl_alloc(ctx, int64_t{slots} * static_cast<int64_t>(sizeof(HostVarDesc)), kHostAllocZeroed));
  if (ctx->status != 0) return -1;
  for (int32_t level = 1; level <= tree->level_count; ++level) {
    const NestLevel* lv = mdl_nest_level(tree, level);
    for (int32_t j = 0; j < lv->node_count; ++j) {
      const NestNode& node = lv->nodes[j];
      if (node.member_count <= 0) continue;
      if (!lv->shared_utility || node.holds_shared_utility) {
        if (utility_names(n, lv, node, level) != 0) return fail(ctx, kStepDataError), -1;
      }
      if (level >= 2 && iv_names(n, tree, level, j, node) != 0) return fail(ctx, kStepDataError), -1;
    }
  }
  // RESTRICT and TEST statements find the names by this count.
  ctx->mstate->name_slot_count = n.written + 1;
  return n.written;
}

int32_t mdl_nl_alternative_nest(ProcContext* ctx) {
  NestTree* tree = ctx->run->nest_cur;
  if (!tree) return 0;
  tree->alt_leaf_node = static_cast<int32_t*>(mdl_alloc(ctx, int64_t{tree->alt_count} * 4, kHostAllocZeroed));
  if (ctx->status != 0) return ctx->status;
  const NestLevel* first = mdl_nest_level(tree, 1);
  for (int32_t a = 0; a < tree->alt_count; ++a) {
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
