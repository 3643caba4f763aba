// The nested logit's parameters follow its tree: level by level, each node
// with members its utility coefficients var_L<l>[G<id>] (a shared UTILITY
// list once per level), and from level 2 up its inclusive values. A node
// marked no_iv is named like any other, only its estimate is none. Without
// a tree (a model whose tree is made from the data later) the effects are
// the coefficients.
#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est_layout.h"
#include "est/est_model_types.h"
#include "abi/host_env.h"
#include "host/module_globals.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/rt_array.h"
#include "host/rt_text.h"
#include "model/mdl_nest_param_names.h"
#include "model/mdl_nl_setup.h"
#include "model/nest_tree.h"

namespace {

// An estimate position the tree's layout really has, else -1 (missing).
int32_t within(const NestTree* tree, int32_t param) {
  return param >= 0 && param < mdl_nest_param_total(tree, tree->level_count) ? param : -1;
}

// Names node j's utility coefficients in the order of its column list; the k-th gets the tree's
// offset for the node plus k. The caller must have checked that level l exists.
int32_t utilities(LayoutCursor& c, int32_t l, int32_t j) {
  const LayoutSource& s = *c.source;
  const NestTree* tree = s.tree;
  const NestLevel* lv = mdl_nest_level(tree, l);
  const NestNode& node = lv->nodes[j];
  if (lv->shared_utility && !node.holds_shared_utility) return 0;
  const int32_t offset = mdl_nest_param_offset(tree, l, j);
  for (int32_t k = 0; k < node.utility_count; ++k) {
    // Columns count from 1, so column 3 is regressors[2] and divisor 2. A node without a column
    // list yields 0 here and is refused like any column out of range.
    const int32_t column = node.utility_columns ? node.utility_columns[k] : 0;
    if (column < 1 || column > s.regressor_count) return kLayoutNoName;
    const char* chars = nullptr;
    const int32_t length = s.var_name(s.user, s.regressors[column - 1], &chars);
    if (length < 0) return kLayoutNoName;
    char name[kParamNameWidth];
    // The id -1 stands for a list shared by the level, whose names carry no node part.
    if (mdl_nest_utility_name(chars, length, l, lv->shared_utility ? -1 : node.id, name) < 0)
      return kLayoutNameTooLong;
    const auto trimmed = static_cast<int32_t>(rt_trimmed_length(name, kParamNameWidth));
    if (int32_t rc = est_layout_named(c, name, trimmed, ParamRole::kCoefficient, within(tree, offset + k)); rc != 0)
      return rc;
    c.last->scaling = ParamScaling::kDivisor;
    c.last->divisor = column - 1;
  }
  return 0;
}

// Names the inclusive values node j holds for its children one level down. The members buffer must
// have room for the widest node, as est_layout_nl allocates it.
int32_t inclusive_values(LayoutCursor& c, int32_t l, int32_t j, int32_t* members) {
  const NestTree* tree = c.source->tree;
  NestNode& node = mdl_nest_level(tree, l)->nodes[j];
  const uint8_t no_iv = node.no_child_iv;
  // The mark is lifted only while the names are listed, so that a marked node gets the same names
  // as an unmarked one, and is put back before any return. The tree is thus briefly changed,
  // though the layout only describes it.
  node.no_child_iv = 0;
  const int32_t count = mdl_nest_iv_name_members(tree, l, j, tree->shared_iv, tree->degenerate_nests, members);
  node.no_child_iv = no_iv;
  bool any_child = false;
  for (int32_t m = 0; m < node.member_count && !any_child; ++m)
    any_child = mdl_nest_find_node(tree, l - 1, j, node.members[m]) >= 0;
  if (count > 0 && !any_child) return kLayoutBadTree;
  for (int32_t k = 0; k < count; ++k) {
    int32_t child = -1;
    // A negative entry names no single member, so the first member found as a node on the level
    // below supplies the estimate position.
    if (members[k] >= 0) {
      child = mdl_nest_find_node(tree, l - 1, j, members[k]);
    } else {
      for (int32_t m = 0; m < node.member_count && child < 0; ++m)
        child = mdl_nest_find_node(tree, l - 1, j, node.members[m]);
    }
    // With -1 the entry is still added, which keeps the name in the table without an estimate.
    const int32_t param = no_iv || child < 0 ? -1 : within(tree, mdl_nest_iv_param_index(tree, l - 1, child));
    char name[kParamNameWidth];
    const int32_t length = mdl_nest_iv_name(l, node.id, members[k], name);
    if (length < 0) return kLayoutNameTooLong;
    if (int32_t rc = est_layout_named(c, name, length, ParamRole::kInclusiveValue, param); rc != 0) return rc;
    c.last->start = kEstScaleStart;
    c.last->bound = kParamPositive;
  }
  return 0;
}

}  // namespace

int32_t est_layout_nl(const LayoutSource* source, ParamTable* table) {
  LayoutCursor c{source, table};
  const NestTree* tree = source->tree;
  // Only this fallback numbers the estimates through c.next; below, the positions come from the
  // tree.
  if (tree == nullptr || tree->level_count <= 0) return est_layout_coefficients(c);
  int32_t widest = 0;
  for (int32_t l = 1; l <= tree->level_count; ++l) {
    const NestLevel* lv = mdl_nest_level(tree, l);
    for (int32_t j = 0; lv && j < lv->node_count; ++j) widest = rt_max_int(widest, lv->nodes[j].member_count);
  }
  // One buffer serves every node. The minimum of one entry keeps the request above zero bytes when
  // no node has members.
  const int64_t bytes = int64_t{rt_max_int(widest, 1)} * 4;
  auto* members = static_cast<int32_t*>(rt_alloc(host_env->task_allocator, bytes, 0));
  if (!members) {
    proc_no_memory(bytes);
    return kLayoutNoRoom;
  }
  int32_t rc = 0;
  for (int32_t l = 1; l <= tree->level_count && rc == 0; ++l) {
    const NestLevel* lv = mdl_nest_level(tree, l);
    for (int32_t j = 0; lv && j < lv->node_count && rc == 0; ++j) {
      if (lv->nodes[j].member_count <= 0) continue;
      rc = utilities(c, l, j);
      // Level 1 is left out because inclusive values belong to nodes on the level below, and it
      // has none.
      if (rc == 0 && l >= 2) rc = inclusive_values(c, l, j, members);
    }
  }
  // The loops end on a nonzero code instead of returning, so the buffer is freed on failure too.
  rt_free(host_env->task_allocator, members);
  return rc;
}

int32_t est_dimensions_nl(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  ms->param_count = mdl_nl_param_count(ctx);
  // Errors of the count are read from ctx->status, so it is tested before xpx_dim is derived.
  if (ctx->status != 0) return ctx->status;
  ms->xpx_dim = ms->param_count + 1;
  return 0;
}
