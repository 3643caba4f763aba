// Test aid --dump=nest: the nest tree of a nested-logit model after its
// second data pass, one "nest:" line per item: the levels in level order
// with every node, the path keys, the alternatives and their nests, the
// row positions, the parameter count and names, and the chosen counts.
#include <cstdint>
#include <string>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "host/host_vectors.h"
#include "model/mdl_pass_nl.h"
#include "model/nest_tree.h"

namespace {

// Prints the current nest tree and the model's names and counts as text, when the host wants the
// "nest" dump. mdl_nest_dump goes through the levels from 1 to L, then the path keys, the
// alternatives and the model state. num and list turn values into text, and line prints it under a
// common prefix. The tree and the model state are only read.
void line(const std::string& text) { host_print_line("nest: %s", text.c_str()); }

// The element's width picks the format: eight bytes print as a double with 17 significant digits,
// enough to read the same value back, other widths as a whole number. T must therefore not be a
// 64-bit integer.
template <typename T>
std::string list(const T* values, int64_t n) {
  if (!values) return "null";
  std::string s;
  for (int64_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    char buf[40];
    if constexpr (sizeof(T) == sizeof(double))
      host_snprintf(buf, sizeof buf, "%.17g", static_cast<double>(values[i]));
    else
      host_snprintf(buf, sizeof buf, "%lld", static_cast<long long>(values[i]));
    s += buf;
  }
  return s;
}

std::string num(int64_t v) { return std::to_string(v); }

}  // namespace

void mdl_nest_dump(const ProcContext* ctx) {
  if (host_dump_wanted("nest") == 0) return;
  const NestTree* tree = ctx->run->nest_cur;
  if (!tree) return;
  const ModelState* ms = ctx->mstate;
  const int32_t L = tree->level_count;
  line("L=" + num(L) + " from_nest_statement=" + num(tree->from_nest_statement));
  line("level_index=" + list(tree->level_order, L));
  for (int32_t l = 1; l <= L; ++l) {
    const NestLevel* lv = mdl_nest_level(tree, l);
    line("level " + num(l) + " nodes=" + num(lv->node_count) + " shared_utility=" + num(lv->shared_utility));
    for (int32_t j = 0; j < lv->node_count; ++j) {
      const NestNode& n = lv->nodes[j];
      std::string s = "  node " + num(j) + " id=" + num(n.id) + " members=" + list(n.members, n.member_count);
      // The top level has no level above it, so its node shows no parent.
      if (l < L) s += " parent=" + num(n.parent);
      s += " columns=" + list(n.utility_columns, n.utility_count);
      s += " carries=" + num(n.holds_shared_utility) + " no_iv=" + num(n.no_child_iv);
      line(s);
    }
  }
  const NestPathTable* t = tree->alt_key_table;
  // With one level a key has no characters, and for a NEST statement the table's entries are left
  // blank.
  if (t && L >= 2 && !tree->from_nest_statement) {
    std::string keys;
    for (int32_t e = 0; e < t->entry_count; ++e) {
      if (e) keys += ' ';
      // Keys stand side by side without terminators, so each is cut out by its length.
      keys.append(t->entries + static_cast<int64_t>(e) * t->key_length, static_cast<size_t>(t->key_length));
    }
    line("keys=" + keys);
  }
  line("alternatives=" + list(tree->sorted_alts, tree->alt_count));
  line("alternative_nest=" + list(tree->alt_leaf_node, tree->alt_leaf_node ? tree->alt_count : 0));
  line("first_choice_column=" + num(tree->alt_column) + " choice_column=" + num(tree->choice_column) +
       " choice_variable_count=" + num(tree->alt_key_kind));
  line("same_iv=" + num(tree->shared_iv) + " degenerate_iv=" + num(tree->degenerate_nests) +
       " max_utility_params=" + num(tree->max_utility_params));
  line("K=" + num(ms->param_count));
  std::string names;
  for (int32_t k = 0; ms->column_names && k < ms->param_count; ++k) {
    if (k) names += ' ';
    const TextBuffer& b = ms->column_names[k];
    // A column without text still leaves its separating blank.
    if (b.chars) names.append(b.chars, static_cast<size_t>(b.length));
  }
  line("names=" + names);
  line("chosen_freq=" + list(ms->choice_freq, ms->choice_freq ? tree->alt_count : 0));
}
