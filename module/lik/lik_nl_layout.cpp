// The nested-logit layout of one model run (see lik_nl_sets.h): read from
// the tree's queries once, checked against the problem, so that no pass
// walks the tree's lists or allocates.
#include <cstring>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/step_codes.h"
#include "lik/lik_frame.h"
#include "lik/lik_nl.h"
#include "lik/lik_nl_sets.h"
#include "model/nest_tree.h"
#include "msg_names.h"

namespace {

// Numeric codes spread over at most this many values get a direct table.
constexpr int64_t kCodeTableMax = 1 << 16;

// Storage comes zeroed from the run's model pool. The layout relies on this: level_base[0] is
// never assigned and must be 0. A count of 0 asks for one element instead.
template <typename T>
T* take(ProcContext* ctx, int64_t count) {
  return static_cast<T*>(proc_pool_zeroed(ctx->model_pool, count > 0 ? count : 1, static_cast<int64_t>(sizeof(T))));
}

// Callers carry on without a return after this call, so control must not come back from it. It
// runs before the layout is stored in ModelState.
[[noreturn]] void layout_failed() {
  host_msg_issue(msg::nlogit_layout_mismatch);
  host_step_end(kStepInconsistent, 0);
  __builtin_unreachable();
}

// What the likelihood relies on and the set-up promises: parameters inside
// the problem, utility columns inside the design part, unique ids within a
// level (nodes are taken by index, not looked up by id), parents that
// exist, shared utility blocks only at level 1, a nest for every
// alternative.
bool layout_fits(const LikNlLayout* lay, const NestTree* tree, int32_t k, int32_t row_width) {
  for (int32_t g = 0; g < lay->node_total; ++g) {
    if (lay->members[g] <= 0) continue;
    // The sum is taken in 64 bits so that a large offset plus count cannot wrap and pass the test.
    if (lay->offset[g] < 0 || lay->ucount[g] < 0 || int64_t{lay->offset[g]} + lay->ucount[g] > lay->n) return false;
    // Columns count from 1 because the scales are read at column - 1; column 0 would read before
    // their start.
    for (int32_t u = 0; u < lay->ucount[g]; ++u)
      if (!lay->columns[g] || lay->columns[g][u] < 1 || lay->columns[g][u] > k) return false;
    // A negative index passes: it marks a node without an inclusive-value parameter, and the
    // passes test for it before reading one.
    if (lay->iv[g] >= lay->n) return false;
    const int32_t level = lay->level_of[g];
    // Levels count from 1, so level_base[level] is where the next level up begins. With bases 0,
    // 4, 6, 7 a level-1 node's parent must be 4 or 5.
    if (level < lay->L && (lay->parent[g] < lay->level_base[level] || lay->parent[g] >= lay->level_base[level + 1]))
      return false;
  }
  for (int32_t l = 1; l <= lay->L; ++l) {
    const NestLevel* lv = mdl_nest_level(tree, l);
    if (l >= 2 && lv->shared_utility) return false;
    for (int32_t i = 0; i < lv->node_count; ++i)
      for (int32_t j = i + 1; j < lv->node_count; ++j)
        if (lv->nodes[i].id == lv->nodes[j].id) return false;
  }
  // The top level holds exactly one node, the root at which every chosen path ends.
  if (lay->level_base[lay->L] - lay->level_base[lay->L - 1] != 1) return false;
  for (int32_t a = 0; a < tree->alt_count; ++a)
    if (!tree->alt_leaf_node || tree->alt_leaf_node[a] < 0) return false;
  // One past the last key column. Keys sit side by side: alt_column 3 with key_kind 2 uses columns
  // 3 and 4, so last is 5 and a row width of 5 is just enough.
  const int32_t last = lay->alt_column + (lay->key_kind > 1 ? lay->key_kind : 1);
  return lay->choice_column >= 1 && lay->choice_column < row_width && lay->alt_column >= 1 && last <= row_width;
}

// Maps an alternative code straight to its level-1 nest. When there are no codes, or they spread
// too widely, code_span stays 0 and the row lookup goes through mdl_nest_locate_choice instead.
void code_table(ProcContext* ctx, LikNlLayout* lay) {
  const NestLevel* first = mdl_nest_level(lay->tree, 1);
  // The bounds are 64-bit because hi - lo + 1 can exceed the int32 range. Without any code hi
  // stays below lo.
  int64_t lo = INT32_MAX, hi = INT32_MIN;
  for (int32_t j = 0; j < first->node_count; ++j)
    for (int32_t m = 0; m < first->nodes[j].member_count; ++m) {
      lo = first->nodes[j].members[m] < lo ? first->nodes[j].members[m] : lo;
      hi = first->nodes[j].members[m] > hi ? first->nodes[j].members[m] : hi;
    }
  if (hi < lo || hi - lo + 1 > kCodeTableMax) return;
  // Codes 10, 12 and 15 give code_min 10 and code_span 6; the slots of 11, 13 and 14 keep -1.
  lay->code_min = static_cast<int32_t>(lo);
  lay->code_span = static_cast<int32_t>(hi - lo + 1);
  lay->code_node = take<int32_t>(ctx, lay->code_span);
  // Node 0 is a valid nest, so the zeroed table needs -1 to mark codes that no nest lists.
  for (int32_t c = 0; c < lay->code_span; ++c) lay->code_node[c] = -1;
  // Backwards, so that the first nest listing a code keeps it.
  for (int32_t j = first->node_count - 1; j >= 0; --j)
    for (int32_t m = 0; m < first->nodes[j].member_count; ++m)
      lay->code_node[first->nodes[j].members[m] - lay->code_min] = j;
}

}  // namespace

// Builds the layout on the first call and returns the stored one afterwards. A missing tree or one
// with fewer than two levels gives nullptr, which callers turn into a failure; an inconsistent
// tree ends the step.
LikNlLayout* lik_nl_layout(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  if (ms->nl_layout) return ms->nl_layout;
  NestTree* tree = ctx->run ? ctx->run->nest_cur : nullptr;
  if (!tree || tree->level_count < 2) return nullptr;
  auto* lay = take<LikNlLayout>(ctx, 1);
  const int32_t L = tree->level_count;
  lay->tree = tree;
  lay->L = L;
  lay->n = mdl_nest_param_total(tree, L);
  lay->alt_count = tree->alt_count > 0 ? tree->alt_count : 1;
  lay->key_kind = tree->alt_key_kind;
  lay->alt_column = tree->alt_column;
  lay->choice_column = tree->choice_column;
  lay->rank = ctx->mflags->rank;
  // Nodes of all levels share one index: level l occupies level_base[l - 1] up to, but not
  // including, level_base[l]. Levels of 4, 2 and 1 nodes give 0, 4, 6, 7, and a parent's index is
  // always above its children's.
  lay->level_base = take<int32_t>(ctx, L + 1);
  for (int32_t l = 1; l <= L; ++l) {
    const NestLevel* lv = mdl_nest_level(tree, l);
    if (!lv || lv->node_count < 1) layout_failed();
    lay->level_base[l] = lay->level_base[l - 1] + lv->node_count;
  }
  const int32_t nodes = lay->level_base[L];
  lay->node_total = nodes;
  lay->level_of = take<int32_t>(ctx, nodes);
  lay->offset = take<int32_t>(ctx, nodes);
  lay->ucount = take<int32_t>(ctx, nodes);
  lay->columns = take<const int32_t*>(ctx, nodes);
  lay->iv = take<int32_t>(ctx, nodes);
  lay->parent = take<int32_t>(ctx, nodes);
  lay->members = take<int32_t>(ctx, nodes);
  lay->node = take<NestNode*>(ctx, nodes);
  // These three hold pointers into the tree's own vectors, not copies. The upward pass clears the
  // values through the tree and then reads and writes them here, so the tree's vectors must stay
  // in place while the layout is in use.
  lay->sum = take<double*>(ctx, nodes);
  lay->child_e = take<double*>(ctx, nodes);
  lay->child_prob = take<double*>(ctx, nodes);
  for (int32_t l = 1; l <= L; ++l) {
    NestLevel* lv = mdl_nest_level(tree, l);
    if (!lv->nodes || !lv->node_sums) layout_failed();
    for (int32_t j = 0; j < lv->node_count; ++j) {
      const int32_t g = lay->level_base[l - 1] + j;
      NestNode& node = lv->nodes[j];
      lay->node[g] = &node;
      lay->sum[g] = &lv->node_sums[j];
      if (l < L) {
        // A child's slot in its parent's member vectors: one per member.
        const NestLevel* up = mdl_nest_level(tree, l + 1);
        const int32_t slot = mdl_nest_position_in_parent(tree, l, j);
        if (node.parent < 0 || node.parent >= up->node_count) layout_failed();
        NestNode& parent = up->nodes[node.parent];
        if (slot < 0 || slot >= parent.member_count || !parent.member_work || !parent.member_probs) layout_failed();
        lay->child_e[g] = &parent.member_work[slot];
        lay->child_prob[g] = &parent.member_probs[slot];
      }
      lay->level_of[g] = l;
      lay->offset[g] = mdl_nest_param_offset(tree, l, j);
      lay->ucount[g] = node.utility_count;
      lay->columns[g] = node.utility_columns;
      lay->iv[g] = l < L ? mdl_nest_iv_param_index(tree, l, j) : -1;
      // node.parent counts within its level; adding level_base[l] makes it a shared index. The
      // root gets -1, which ends the upward walk in below().
      lay->parent[g] = l < L ? lay->level_base[l] + node.parent : -1;
      lay->members[g] = node.member_count;
    }
  }
  const int32_t nests = lay->level_base[1];
  // One row of L entries per level-1 nest, holding its path to the root. With L = 3, nest 2's
  // level-3 ancestor is at 2 * 3 + 3 - 1 = 8.
  lay->anc = take<int32_t>(ctx, int64_t{nests} * L);
  for (int32_t j = 0; j < nests; ++j)
    for (int32_t l = 1; l <= L; ++l) {
      const int32_t up = mdl_nest_ancestor(tree, 1, j, l);
      lay->anc[int64_t{j} * L + l - 1] = up >= 0 ? lay->level_base[l - 1] + up : -1;
    }
  const int32_t k = ms->regressor_count;
  if (lay->n != lik_problem_n(ctx) || !layout_fits(lay, tree, k, ms->row_stride)) layout_failed();
  // The passes index by these entries without testing them, so every nest must have an ancestor at
  // every level.
  for (int64_t i = 0; i < int64_t{nests} * L; ++i)
    if (lay->anc[i] < 0) layout_failed();
  if (lay->key_kind <= 1) code_table(ctx, lay);

  const int32_t J = lay->alt_count;
  // Work space for one set at a time, overwritten by the next. It has room for alt_count rows, so
  // a set must not be larger than that when it is opened.
  lay->rows = take<const double*>(ctx, J);
  lay->row_nest = take<int32_t>(ctx, J);
  lay->row_code = take<int32_t>(ctx, J);
  lay->row_taken = take<uint8_t>(ctx, J);
  lay->row_e = take<double>(ctx, J);
  lay->lam = take<double>(ctx, nodes);
  lay->omega = take<double>(ctx, nodes);
  lay->lead = take<int32_t>(ctx, nodes);
  lay->full_differs = take<uint8_t>(ctx, nodes);
  // Stored only after every check has passed, so a later call can return it untested.
  ms->nl_layout = lay;
  return lay;
}
