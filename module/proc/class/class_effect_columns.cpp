// Crossed-effect columns of CLASS expansion: one array per distinct
// crossing (its names compared as a set) that holds a CLASS factor, one
// column per cell with the second factor's level varying fastest; a
// crossing without a CLASS factor is marked, reported and gets none.
#include <climits>
#include <cstring>

#include "host/host_vectors.h"
#include "msg_names.h"
#include "proc/class/class_expand.h"
#include "host/rt_text.h"
#include "proc/class/class_internal.h"
#include "proc/stmt/stmt_records.h"

namespace {

// The text "A * B" of a crossing, for its message.
int32_t crossing_text(const VarListEffect& e, char* out, int32_t capacity) {
  // Stops at the first name that does not fit and adds no terminator, so the text goes out with
  // its returned length. Two names of 32 characters need 32 + 3 + 32 = 67, just the size of the
  // caller's buffer.
  int32_t n = 0;
  for (int32_t i = 0; i < e.names.count; ++i) {
    if (i > 0 && n + 3 <= capacity) {
      std::memcpy(out + n, " * ", 3);
      n += 3;
    }
    int32_t length = e.names.lengths[i];
    if (n + length > capacity) break;
    std::memcpy(out + n, e.names.names[i], static_cast<size_t>(length));
    n += length;
  }
  return n;
}

// Walks the lists in the same order as proc_class_effect_columns and stops at the effect itself
// before comparing it, since it would match itself. With A * B and a later B * A, only the later
// one has an earlier match, so the first one owns the columns.
bool earlier_same(const VarListState* lists, const VarListNode* node, int32_t e) {
  const VarListEffect* effect = &node->effects[e];
  for (const VarListNode* n = lists->first_node; n; n = n->next)
    for (int32_t k = 0; k < n->effect_count; ++k) {
      if (n == node && k == e) return false;
      if (class_same_crossing(&n->effects[k], effect)) return true;
    }
  return false;
}

// Does not check the room: the block must already be sized for every piece, as the label_length
// sum below does.
void append(char* out, int64_t* at, const char* text, int64_t length) {
  if (length > 0) std::memcpy(out + *at, text, static_cast<size_t>(length));
  *at += length;
}

}  // namespace

// The counts must agree and each name of A is looked up in B, so A * B matches B * A but not A
// alone.
bool class_same_crossing(const VarListEffect* a, const VarListEffect* b) {
  if (a->names.count != b->names.count) return false;
  for (int32_t i = 0; i < a->names.count; ++i) {
    bool found = false;
    for (int32_t k = 0; k < b->names.count && !found; ++k)
      found = rt_compare_names(a->names.names[i], a->names.lengths[i], b->names.names[k], b->names.lengths[k], 0) == 0;
    if (!found) return false;
  }
  return true;
}

ClassVarRecord* class_record_by_name(VarListState* lists, const char* name, int32_t length) {
  for (int32_t r = 0; r < lists->class_var_count; ++r) {
    ClassVarRecord* k = &lists->class_vars[r];
    if (rt_compare_names(k->name.chars, static_cast<int32_t>(k->name.length), name, length, 0) == 0) return k;
  }
  return nullptr;
}

// Reads the class records and the finished level lists, so it runs after proc_class_resolve_vars
// and proc_class_collect_levels. New arrays go to the end of the chain, which keeps the columns in
// list order.
int32_t proc_class_effect_columns(VarListState* lists) {
  DesignColumn** tail = &lists->cross_columns;
  for (VarListNode* node = lists->first_node; node; node = node->next)
    for (int32_t e = 0; e < node->effect_count; ++e) {
      VarListEffect* effect = &node->effects[e];
      int32_t factor_count = effect->names.count;
      if (factor_count < 1 || factor_count > 2) continue;
      ClassVarRecord* factors[2] = {nullptr, nullptr};
      // Product of the CLASS factors' level counts; a numeric factor leaves it unchanged. Levels 2
      // and 3 give 6 cells, 2 levels times a numeric variable give 2.
      int64_t cells = 1;
      bool any_class = false;
      for (int32_t f = 0; f < factor_count; ++f) {
        factors[f] = class_record_by_name(lists, effect->names.names[f], effect->names.lengths[f]);
        if (factors[f] && factors[f]->is_class) {
          any_class = true;
          cells *= lists->levels[factors[f]->class_index].count;
        }
      }
      if (!any_class) {
        // Set on repeats too, while the message below is issued for the first occurrence only.
        effect->no_class = 1;
        if (earlier_same(lists, node, e)) continue;
        char text[2 * kClassNameWidth + 3];
        int32_t n = crossing_text(*effect, text, sizeof text);
        host_msg_issue(msg::crossing_no_class, n, static_cast<const char*>(text));
        continue;
      }
      if (earlier_same(lists, node, e)) continue;
      if (cells == 0) continue;  // a level-less factor: no column; a list that names it is refused
      // The definition counts one per factor of every crossed column; with
      // the input's variables it must stay within a data set's int32 count.
      int64_t definitions = int64_t{lists->design_column_count} + cells * factor_count;
      // Tested before the block is allocated; passing it also means that cells fits the int32
      // array_count set below.
      if (definitions + lists->input_var_count > INT32_MAX) {
        char text[24];
        int32_t n = class_count_text(definitions, text, sizeof text);
        host_msg_issue(msg::class_too_many_columns, n, static_cast<const char*>(text));
        return -1;
      }
      auto* columns = static_cast<DesignColumn*>(class_alloc(lists, cells, sizeof(DesignColumn)));
      if (!columns) return -1;
      for (int64_t c = 0; c < cells; ++c) {
        DesignColumn* col = &columns[c];
        col->crossing = effect;
        col->factor_count = factor_count;
        col->name.capacity = kClassNameWidth;
        // The name points into its own record, so a column copied elsewhere would still refer to
        // the old one's characters.
        col->name.chars = col->name_chars;
        std::memset(col->name_chars, ' ', sizeof col->name_chars);
        // The cell's level of each CLASS factor: the last one varies fastest.
        int64_t rest = c;
        // Splits the cell number into one digit per CLASS factor. With 2 and 3 levels, cell 4
        // gives 4 % 3 = 1 for the second factor, leaves 4 / 3 = 1, and gives 1 % 2 = 1 for the
        // first.
        for (int32_t f = factor_count - 1; f >= 0; --f) {
          // Stays -1 for a numeric factor, which tells the label loops below to leave out its
          // level part.
          col->level_numbers[f] = -1;
          if (!factors[f] || !factors[f]->is_class) continue;
          const ClassLevelList& levels = lists->levels[factors[f]->class_index];
          int32_t n = static_cast<int32_t>(rest % levels.count);
          rest /= levels.count;
          col->level_numbers[f] = n;
          col->level_texts[f] = levels.slots + static_cast<int64_t>(n) * levels.width;
          col->level_lengths[f] = levels.lengths[n];
          ++col->level_count;
        }
        // Must add up exactly what the loop further down appends: "A = x * B = 12" takes (1 + 3 +
        // 1) + (1 + 3 + 3 + 2) = 14.
        int64_t label_length = 0;
        for (int32_t f = 0; f < factor_count; ++f) {
          col->factors[f] = factors[f];
          label_length += effect->names.lengths[f] + (f > 0 ? 3 : 0);
          if (col->level_numbers[f] >= 0) label_length += 3 + col->level_lengths[f];
        }
        col->label.chars = static_cast<char*>(class_alloc(lists, label_length, 1));
        if (!col->label.chars) return -1;
        col->label.capacity = label_length;
        int64_t at = 0;
        for (int32_t f = 0; f < factor_count; ++f) {
          const char* name = effect->names.names[f];
          int32_t length = effect->names.lengths[f];
          if (f > 0) append(col->label.chars, &at, " * ", 3);
          append(col->label.chars, &at, name, length);
          class_name_piece(&col->name, name, length);
          // Counts once per factor, not per column, in step with the sum checked above: 6 cells of
          // two factors add 12.
          lists->design_column_count += 1;
          if (col->level_numbers[f] < 0) continue;
          append(col->label.chars, &at, " = ", 3);
          append(col->label.chars, &at, col->level_texts[f], col->level_lengths[f]);
          class_name_piece(&col->name, col->level_texts[f], col->level_lengths[f]);
        }
        col->label.length = at;
      }
      columns[0].array_count = static_cast<int32_t>(cells);
      *tail = columns;
      tail = &columns[0].next_array;
    }
  return 0;
}
