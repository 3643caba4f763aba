// The nested-logit steps of the two data passes: the tree of the BY group,
// the alternatives' paths and slots of the second pass, the check of the
// upper-level utility variables within a choice set, and the count of the
// chosen alternative through the tree.
#include "abi/host_types.h"
#include "host/step_codes.h"
#include "model/mdl_pass_nl.h"
#include "msg_names.h"

#include <cstring>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/rt_array.h"
#include "host/rt_convert.h"
#include "model/mdl_nest_build.h"
#include "model/mdl_passes.h"
#include "model/nest_tree.h"

namespace {

// One slot per alternative of the tree, in the order of its alternatives:
// the alternative's path (the ids of its nest's ancestors from level L-1
// down to level 1, then its code) and the row placed there.
struct NlSlots {
  int32_t* paths = nullptr;
  double* rows = nullptr;
  uint8_t* filled = nullptr;
  int32_t count = 0;
  int32_t width = 0;
  int32_t path_length = 0;
  int32_t varying_sets = 0;
};
NlSlots slots;

const NestTree* tree_of(const ProcContext* ctx) { return ctx->run->nest_cur; }

int32_t last_code(const NestTree* tree, const double* row, int32_t* code) {
  return rt_trunc_to_int32(row[tree->alt_column + tree->alt_key_kind - 1], code);
}

int32_t slot_of(const NestTree* tree, int32_t code) {
  for (int32_t a = 0; a < tree->alt_count; ++a)
    if (tree->sorted_alts[a] == code) return a;
  return -1;
}

void clear_slots() {
  if (slots.count <= 0) return;
  std::memset(slots.rows, 0, static_cast<size_t>(slots.count) * static_cast<size_t>(slots.width) * sizeof(double));
  std::memset(slots.filled, 0, static_cast<size_t>(slots.count));
}

// Two placed rows differ in the utility variables of a nest above the
// nests they share: a level-l node's utility is taken at the first row
// below each of its children, so it must agree within a child.
bool slots_differ(const NestTree* tree, int32_t a, int32_t b) {
  const int32_t L = tree->level_count;
  const int32_t* pa = slots.paths + int64_t{a} * slots.path_length;
  const int32_t* pb = slots.paths + int64_t{b} * slots.path_length;
  const double* ra = slots.rows + int64_t{a} * slots.width;
  const double* rb = slots.rows + int64_t{b} * slots.width;
  const int32_t na = tree->alt_leaf_node ? tree->alt_leaf_node[a] : -1;
  // Path position c holds the id at level L - 1 - c; sharing it (and every
  // position before it) means sharing that node, whose parent is at L - c.
  for (int32_t c = 0; c + 2 <= L; ++c) {
    if (pa[c] != pb[c]) break;
    const int32_t level = L - c;
    const int32_t node = na >= 0 ? mdl_nest_ancestor(tree, 1, na, level) : -1;
    const NestLevel* lv = mdl_nest_level(tree, level);
    if (!lv || node < 0) continue;
    const NestNode& n = lv->nodes[node];
    for (int32_t u = 0; u < n.utility_count && n.utility_columns; ++u) {
      const int32_t col = n.utility_columns[u];
      if (col >= 0 && col < slots.width && ra[col] != rb[col]) return true;
    }
  }
  return false;
}

}  // namespace

int32_t mdl_nl_pass_tree(ProcContext* ctx) {
  if (mdl_nest_tree_from_data(ctx) != 0) return 1;
  return mdl_nest_apply_utilities(ctx);
}

int32_t mdl_nl_pass_begin(ProcContext* ctx, int32_t* alt_count, const int32_t** alternatives) {
  const NestTree* tree = tree_of(ctx);
  slots = NlSlots{};
  *alt_count = 0;
  *alternatives = nullptr;
  if (!tree || tree->level_count < 1 || tree->alt_count < 1) return kStepDataError;
  *alt_count = tree->alt_count;
  *alternatives = tree->sorted_alts;
  const int32_t J = tree->alt_count;
  const int32_t L = tree->level_count;
  slots.count = J;
  slots.width = ctx->mstate->row_stride;
  slots.path_length = L;
  slots.paths = static_cast<int32_t*>(proc_alloc_or_end(ctx->model_pool, int64_t{J} * L * 4, kHostAllocZeroed));
  slots.rows = static_cast<double*>(
      proc_alloc_or_end(ctx->model_pool, int64_t{J} * rt_max_int(slots.width, 1) * 8, kHostAllocZeroed));
  slots.filled = static_cast<uint8_t*>(proc_alloc_or_end(ctx->model_pool, J, kHostAllocZeroed));
  const NestLevel* first = mdl_nest_level(tree, 1);
  for (int32_t a = 0; a < J; ++a) {
    int32_t* path = slots.paths + int64_t{a} * L;
    const int32_t code = tree->sorted_alts[a];
    int32_t nest = tree->alt_leaf_node ? tree->alt_leaf_node[a] : -1;
    for (int32_t j = 0; nest < 0 && first && j < first->node_count; ++j)
      if (mdl_nest_member_position(tree, 1, j, code) >= 0) nest = j;
    for (int32_t level = L - 1; level >= 1; --level) {
      const int32_t up = nest >= 0 ? mdl_nest_ancestor(tree, 1, nest, level) : -1;
      path[L - 1 - level] = up >= 0 ? mdl_nest_level(tree, level)->nodes[up].id : 0;
    }
    path[L - 1] = code;
  }
  return 0;
}

int32_t mdl_nl_pass_alternative(ProcContext* ctx, const double* row) {
  const NestTree* tree = tree_of(ctx);
  int32_t code = 0;
  if (tree && last_code(tree, row, &code) && slot_of(tree, code) >= 0) return 0;
  const double value = tree ? row[tree->alt_column + tree->alt_key_kind - 1] : 0.0;
  host_msg_issue(tree && tree->from_nest_statement ? msg::alternative_not_in_nest : msg::alternative_unknown, value);
  return kStepDataError;
}

int32_t mdl_nl_pass_place(ProcContext* ctx, const double* row, int32_t) {
  // The last set of the pass is checked when it closes, after its last row
  // is placed, so that row is compared as well.
  const NestTree* tree = tree_of(ctx);
  int32_t code = 0;
  if (!tree || slots.count <= 0 || !last_code(tree, row, &code)) return 0;
  const int32_t a = slot_of(tree, code);
  if (a < 0) return 0;
  // A repeated alternative would enter its nest's sum twice while the
  // inclusive values take the nest's member count of rows.
  if (slots.filled[a]) {
    host_msg_issue(msg::set_alternative_twice);
    return kStepDataError;
  }
  std::memcpy(slots.rows + int64_t{a} * slots.width, row, static_cast<size_t>(slots.width) * sizeof(double));
  slots.filled[a] = 1;
  return 0;
}

void mdl_nl_pass_set_closed(ProcContext* ctx, double id_value) {
  const NestTree* tree = tree_of(ctx);
  if (!tree || slots.count <= 0) return;
  bool varying = false;
  // Alternatives the set does not hold have nothing to compare: each held
  // one is compared with the one held before it.
  int32_t previous = -1;
  for (int32_t a = 0; a < slots.count && !varying; ++a) {
    if (!slots.filled[a]) continue;
    if (previous >= 0) varying = slots_differ(tree, previous, a);
    previous = a;
  }
  if (varying && slots.varying_sets++ == 0) host_msg_issue(msg::nest_utilities_differ, id_value);
  clear_slots();
}

int32_t mdl_nl_pass_count(ProcContext* ctx, const double* first, int32_t rows, int32_t stride, double* frequencies) {
  return mdl_count_chosen_nested(ctx->mflags->rank, tree_of(ctx), first, rows, stride, frequencies, 1.0);
}

int32_t mdl_count_chosen_nested(int32_t rank, const NestTree* tree, const double* first, int32_t rows, int32_t stride,
                                double* frequencies, double weight) {
  if (!tree) return 1;
  const double* chosen = nullptr;
  int32_t previous = 2147483647;
  for (int32_t r = 0; r < rows && !chosen; ++r) {
    const double* row = first + int64_t{r} * stride;
    int32_t a = 0;
    if (tree->alt_key_kind <= 1) {
      if (!rt_trunc_to_int32(row[tree->alt_column], &a)) return 1;
      if (a == previous) {
        host_msg_issue(msg::set_alternative_twice);
        return 1;
      }
    }
    int32_t y = 0;
    if (!rt_trunc_to_int32(row[tree->choice_column], &y)) y = 0;
    if (rank ? y == 1 : y != 0) chosen = row;
    previous = a;
  }
  if (!chosen) return 1;
  int32_t node = -1;
  int32_t code = 0;
  if (mdl_nest_locate_choice(tree, chosen, 0, &node, &code) != 0) return 1;
  const NestLevel* nests = mdl_nest_level(tree, 1);
  int32_t cell = 0;
  for (int32_t j = 0; j < node; ++j) cell += nests->nodes[j].member_count;
  // An alternative its nest does not list has no cell.
  const int32_t position = mdl_nest_member_position(tree, 1, node, code);
  if (position < 0) return 1;
  frequencies[cell + position] += weight;
  return 0;
}
