// The nest tree of a BY group: the levels and nodes from the sorted CHOICE=
// tuples when the model has no NEST statement, the path table and the
// alternatives in node order for every tree. One key per distinct tuple:
// each integer part written as five zero-padded digits.
#include <cstring>

#include "abi/host_env.h"
#include "abi/host_types.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/module_globals.h"
#include "host/rt_array.h"
#include "host/rt_convert.h"
#include "host/rt_text.h"
#include "host/step_codes.h"
#include "model/mdl_nest_build.h"
#include "model/mdl_value_text.h"
#include "model/nest_tree.h"
#include "msg_names.h"

namespace {

constexpr int32_t kField = 5;

template <typename T>
T* proc_take(int64_t count) {
  if (count <= 0) return nullptr;
  // Without memory the step ends (2006, 1016): no tree is a data error.
  return static_cast<T*>(proc_alloc_or_end(host_env->proc_allocator, count * static_cast<int64_t>(sizeof(T)), kHostAllocZeroed));
}

// The path table with room for E keys of 5 (L - 1) characters and the
// scratch key; 0, or 1 without memory.
int32_t make_table(NestTree* tree, int32_t L, int32_t E) {
  auto* table = proc_take<NestPathTable>(1);
  char* area = proc_take<char>((int64_t{E} + 1) * kField * L);
  if (!table || !area) return 1;
  std::memset(area, ' ', static_cast<size_t>((int64_t{E} + 1) * kField * L));
  table->key = area;
  table->entries = area + kField * L;
  table->entry_count = E;
  table->key_length = kField * L - kField;
  table->field_width = kField;
  tree->alt_key_table = table;
  return 0;
}

// The sorted file read one distinct key at a time.
struct KeyReader {
  HostFile* file;
  int32_t L;
  int32_t limit;   // N: no more records than the first pass read
  int32_t read = 0;
  double* record;
  char* key;
  char* previous;
  bool first = true;
  bool failed = false;

  // 1 with the next distinct key in key (previous holding the one before),
  // 0 at the end, -1 after a failure.
  int32_t next() {
    for (;;) {
      if (read >= limit) return 0;
      const int32_t rc = host_file_read(file, record, 8 * L);
      if (rc < 0) {
        host_status_print(nullptr, rc);
        return -1;
      }
      if (rc > 0) return 0;
      ++read;
      // Rows with a missing CHOICE= value take no part in the model, so
      // their tuples name no nest.
      bool missing = false;
      for (int32_t f = 0; f < L && !missing; ++f) missing = rt_missing_or_inf(record[f]);
      if (missing) continue;
      if (!first) std::memcpy(previous, key, static_cast<size_t>(kField * L));
      for (int32_t f = 0; f < L; ++f) {
        int32_t code = 0;
        if (!rt_trunc_to_int32(record[f], &code) || rt_int_to_zero_padded(code, key + f * kField, kField) != 0) {
          char text[40];
          const int32_t length = host_snprintf(text, sizeof text, "%.17g", record[f]);
          host_msg_issue(msg::choice_value_no_nest, rt_min_int(length, 39), text);
          return -1;
        }
      }
      // Tuples equal after truncation, such as (1, 1.2) and (1, 1.7), are
      // one record.
      if (!first && std::memcmp(previous, key, static_cast<size_t>(kField * L)) == 0) continue;
      return 1;
    }
  }
  // The record differs from the previous one within the first p fields.
  bool differs(int32_t p) const {
    return first || std::memcmp(previous, key, static_cast<size_t>(kField * p)) != 0;
  }
  int32_t field(int32_t p) const {  // the integer part of field p, from 1
    int32_t code = 0;
    rt_trunc_to_int32(record[p - 1], &code);
    return code;
  }
};

int32_t build_levels(ProcContext* ctx, NestTree* tree, int32_t L) {
  if (L < 1) return 1;
  RunState* run = ctx->run;
  ModelState* ms = ctx->mstate;
  tree->level_count = L;
  tree->level_order = proc_take<int32_t>(L);
  tree->levels = proc_take<NestLevel>(L);
  auto* A = static_cast<int32_t*>(proc_alloc_or_end(ctx->model_pool, int64_t{L} * 4, kHostAllocZeroed));
  auto* B = static_cast<int32_t*>(proc_alloc_or_end(ctx->model_pool, int64_t{L} * 4, kHostAllocZeroed));
  auto* keys = static_cast<char*>(proc_alloc_or_end(ctx->model_pool, int64_t{2} * kField * L, kHostAllocZeroed));
  auto* record = static_cast<double*>(proc_alloc_or_end(ctx->model_pool, int64_t{L} * 8, kHostAllocZeroed));
  if (!tree->level_order || !tree->levels || !A || !B || !keys || !record) return 1;
  std::memset(keys, ' ', static_cast<size_t>(2 * kField * L));
  const int32_t limit = ms->row_count > 0 ? ms->row_count : 2147483647;

  // Counting pass.
  host_file_rewind(run->pass_file, 0);
  KeyReader r{run->pass_file, L, limit, 0, record, keys, keys + kField * L};
  int32_t count = 0;
  int32_t D = 0;
  for (int32_t rc; (rc = r.next()) != 0; r.first = false) {
    if (rc < 0) return 1;
    ++count;
    for (int32_t p = L; p >= 1; --p) {
      const int32_t m = L - p;
      if (r.differs(p)) {
        ++A[m];
        ++B[m];
      } else if (p < L && r.differs(p + 1)) {
        ++B[m];
      }
    }
    if (r.differs(1)) ++D;
  }
  tree->alt_count = count;
  if (make_table(tree, L, L >= 2 ? A[1] : 0) != 0) return 1;

  for (int32_t l = 1; l <= L; ++l) {
    NestLevel& lv = tree->levels[l - 1];
    tree->level_order[l - 1] = l - 1;
    lv.node_count = l < L ? A[l] : 1;
    const int32_t s = l < L ? B[l] : D;
    lv.nodes = proc_take<NestNode>(lv.node_count);
    lv.node_sums = proc_take<double>(lv.node_count);
    if (lv.node_count > 0 && (!lv.nodes || !lv.node_sums)) return 1;
    if (lv.node_count > 0 && s > 0) {
      lv.nodes[0].members = proc_take<int32_t>(s);
      lv.nodes[0].member_work = proc_take<double>(int64_t{2} * s);
      if (!lv.nodes[0].members || !lv.nodes[0].member_work) return 1;
      lv.nodes[0].member_probs = lv.nodes[0].member_work + s;
    }
  }
  NestPathTable* table = tree->alt_key_table;

  // Filling pass: A[l-1] counts the nodes of level l, B[l-1] the members of
  // its current node (the root's included).
  host_file_rewind(run->pass_file, 0);
  std::memset(A, 0, static_cast<size_t>(L) * 4);
  std::memset(B, 0, static_cast<size_t>(L) * 4);
  KeyReader f{run->pass_file, L, limit, 0, record, keys, keys + kField * L};
  for (int32_t rc; (rc = f.next()) != 0; f.first = false) {
    if (rc < 0) return 1;
    for (int32_t l = 1; l < L; ++l) {
      NestLevel& lv = tree->levels[l - 1];
      const int32_t p = L - l;
      if (f.differs(p)) {
        if (A[l - 1] >= lv.node_count) return 1;
        NestNode& node = lv.nodes[A[l - 1]];
        if (A[l - 1] > 0) {
          NestNode& before = lv.nodes[A[l - 1] - 1];
          before.member_count = B[l - 1];
          node.members = before.members + before.member_count;
          node.member_work = before.member_work + before.member_count;
          node.member_probs = before.member_probs + before.member_count;
        }
        node.id = f.field(p);
        node.members[0] = f.field(p + 1);
        if (l == 1 && table && A[0] < table->entry_count)
          std::memcpy(table->entries + int64_t{A[0]} * table->key_length, f.key, static_cast<size_t>(table->key_length));
        ++A[l - 1];
        B[l - 1] = 1;
      } else if (f.differs(p + 1)) {
        lv.nodes[A[l - 1] - 1].members[B[l - 1]++] = f.field(p + 1);
      }
    }
    if (f.differs(1)) {
      NestNode& root = tree->levels[L - 1].nodes[0];
      root.members[B[L - 1]++] = f.field(1);
    }
  }
  for (int32_t l = 1; l <= L; ++l) {
    NestLevel& lv = tree->levels[l - 1];
    const int32_t last = l < L ? A[l - 1] - 1 : 0;
    if (last >= 0 && last < lv.node_count) lv.nodes[last].member_count = B[l - 1];
  }
  tree->levels[L - 1].nodes[0].id = 1;

  // Parents by running member sums.
  for (int32_t l = 1; l < L; ++l) {
    const NestLevel& up = tree->levels[l];
    NestLevel& lv = tree->levels[l - 1];
    for (int32_t j = 0; j < lv.node_count; ++j) {
      int32_t sum = 0;
      lv.nodes[j].parent = -1;
      for (int32_t k = 0; k < up.node_count; ++k) {
        sum += up.nodes[k].member_count;
        if (sum > j) {
          lv.nodes[j].parent = k;
          break;
        }
      }
    }
  }
  return 0;
}

}  // namespace

int32_t mdl_nest_tree_from_data(ProcContext* ctx) {
  NestTree* tree = ctx->run->nest_cur;
  if (!tree) return 1;
  if (tree->from_nest_statement) {
    if (make_table(tree, tree->level_count, tree->alt_count) != 0) return 1;
  } else if (build_levels(ctx, tree, ctx->mstate->choice_cols) != 0) {
    return 1;
  }
  const NestLevel* first = mdl_nest_level(tree, 1);
  if (!first) return 1;
  // The alternatives in node order, the order of the nests' members.
  if (!tree->sorted_alts || !tree->from_nest_statement) tree->sorted_alts = proc_take<int32_t>(tree->alt_count);
  int32_t at = 0;
  for (int32_t j = 0; j < first->node_count; ++j)
    for (int32_t m = 0; m < first->nodes[j].member_count && at < tree->alt_count; ++m)
      tree->sorted_alts[at++] = first->nodes[j].members[m];
  return 0;
}

namespace {

// Reads the sorted pass file's distinct alternatives: each one into data
// (when given) and, when seen is given, a mark on the tree's alternatives
// it is. The count of tree alternatives found, or -1 after a failed read.
int32_t scan_alternatives(HostFile* file, int32_t record_count, const NestTree* tree, MdlValueText* data,
                          uint8_t* seen) {
  int32_t found = 0;
  bool any = false;
  int32_t previous = 0;
  host_file_rewind(file, 0);
  for (int32_t read = 0; read < record_count; ++read) {
    double value = 0.0;
    const int32_t rc = host_file_read(file, &value, static_cast<int32_t>(sizeof value));
    if (rc < 0) {
      host_status_print(nullptr, rc);
      return -1;
    }
    if (rc > 0) break;
    int32_t code = 0;
    if (!rt_trunc_to_int32(value, &code) || (any && code == previous)) continue;
    any = true;
    previous = code;
    if (data) mdl_value_text_int(*data, code);
    for (int32_t a = 0; a < tree->alt_count; ++a)
      if (tree->sorted_alts[a] == code) {
        ++found;
        if (seen) seen[a] = 1;
      }
  }
  return found;
}

}  // namespace

int32_t mdl_nest_alts_absent(ProcContext* ctx, int32_t record_count) {
  const NestTree* tree = ctx->run->nest_cur;
  HostFile* file = ctx->run->pass_file;
  // A tree from a NEST statement has one CHOICE= variable: with more, the
  // variables name the nests and the statement is passed over.
  if (!tree || !tree->from_nest_statement || !tree->sorted_alts || tree->alt_count < 1 || !file ||
      ctx->mstate->choice_cols != 1)
    return 0;
  // The file is sorted, so each value of the data is listed once.
  MdlValueText data;
  const int32_t found = scan_alternatives(file, record_count, tree, &data, nullptr);
  if (found < 0) return kStepServiceFailed;
  if (found == tree->alt_count) return 0;
  // Only a tree that names more than the data needs the marks.
  auto* seen = static_cast<uint8_t*>(rt_alloc(ctx->model_pool, tree->alt_count, kHostAllocZeroed));
  if (!seen) {
    proc_no_memory(tree->alt_count);
    return kStepNoMemory;
  }
  if (scan_alternatives(file, record_count, tree, nullptr, seen) < 0) {
    rt_free(ctx->model_pool, seen);
    return kStepServiceFailed;
  }
  MdlValueText absent;
  for (int32_t a = 0; a < tree->alt_count; ++a)
    if (!seen[a]) mdl_value_text_int(absent, tree->sorted_alts[a]);
  rt_free(ctx->model_pool, seen);
  host_msg_issue(msg::nest_alts_absent, absent.length, static_cast<const char*>(absent.text), data.length,
                 static_cast<const char*>(data.text));
  return 0;
}
