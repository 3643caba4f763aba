// The variable lists after CLASS expansion: every list that names a CLASS
// variable or holds a crossing with columns is rebuilt in statement order
// (crossings before the entry at their position, a CLASS variable as its
// main-effect columns, crossings after the last entry at the end); the
// others keep their entries. The check runs before the data pass, so that
// a list the expansion cannot serve ends the step before any writing.
#include <climits>

#include "host/host_vectors.h"
#include "host/step_codes.h"
#include "msg_names.h"
#include "proc/class/class_internal.h"
#include "proc/class/class_lists.h"
#include "proc/stmt/stmt_records.h"

namespace {

const ClassVarRecord* class_record_by_number(const VarListState* lists, int32_t number) {
  for (int32_t r = 0; r < lists->class_var_count; ++r) {
    const ClassVarRecord* k = &lists->class_vars[r];
    if (k->is_class && k->number == number) return k;
  }
  return nullptr;
}

void end_without_level(const ClassVarRecord* record) {
  host_msg_issue(msg::class_no_level, static_cast<int32_t>(record->name.length), static_cast<const char*>(record->name.chars));
  host_step_end(kStepStatementError, 0);
}

void end_not_numeric(const HostVarDesc& desc) {
  host_msg_issue(msg::effect_character, int32_t{desc.name_length}, desc.name);
  host_step_end(kStepDataError, 0);
}

// Variable NUMBER of the input must be numeric (2428 and 108 otherwise).
void require_numeric(const VarListState* lists, int32_t number) {
  HostVarDesc desc{};
  if (host_var_info(lists->input, number, &desc) != 0) return;
  if (desc.type != kVarNumeric) end_not_numeric(desc);
}

const DesignColumn* cross_array(const VarListState* lists, const VarListEffect* effect) {
  for (const DesignColumn* a = lists->cross_columns; a; a = a->next_array)
    if (class_same_crossing(a->crossing, effect)) return a;
  return nullptr;
}

bool holds_class(VarListState* lists, const VarListEffect* effect) {
  for (int32_t f = 0; f < effect->names.count; ++f) {
    const ClassVarRecord* k = class_record_by_name(lists, effect->names.names[f], effect->names.lengths[f]);
    if (k && k->is_class) return true;
  }
  return false;
}

// Entries of NODE's rewritten list, with every check on the way; *CHANGED
// tells whether the list needs rebuilding.
int64_t count_entries(VarListState* lists, const VarListNode* node, bool* changed) {
  int64_t count = 0;
  *changed = false;
  for (int32_t i = 0; i < node->item_count; ++i) {
    const ClassVarRecord* k = class_record_by_number(lists, node->items[i]);
    if (!k) {
      require_numeric(lists, node->items[i]);
      ++count;
      continue;
    }
    int32_t levels = lists->levels[k->class_index].count;
    if (levels == 0) end_without_level(k);
    count += levels;
    *changed = true;
  }
  for (int32_t e = 0; e < node->effect_count; ++e) {
    const VarListEffect* effect = &node->effects[e];
    if (!holds_class(lists, effect)) continue;
    for (int32_t f = 0; f < effect->names.count; ++f) {
      const ClassVarRecord* k = class_record_by_name(lists, effect->names.names[f], effect->names.lengths[f]);
      if (!k) continue;
      if (k->is_class && lists->levels[k->class_index].count == 0) end_without_level(k);
      // Another factor multiplies the column: it must be numeric.
      if (!k->is_class && k->number > 0) require_numeric(lists, k->number);
    }
    const DesignColumn* array = cross_array(lists, effect);
    if (array && array->array_count > 0) {
      count += array->array_count;
      *changed = true;
    }
  }
  return count;
}

void put_array(int32_t* items, int64_t* at, const DesignColumn* array) {
  for (int32_t c = 0; c < array->array_count; ++c) items[(*at)++] = array[c].var_number;
}

// Places the columns of every crossing standing at POSITION (all the
// remaining ones with a negative position).
void put_crossings(VarListState* lists, VarListNode* node, int32_t position, int32_t* items, int64_t* at) {
  for (int32_t e = 0; e < node->effect_count; ++e) {
    VarListEffect* effect = &node->effects[e];
    if (effect->placed || (position >= 0 && effect->position != position)) continue;
    if (!holds_class(lists, effect)) continue;
    const DesignColumn* array = cross_array(lists, effect);
    if (!array) continue;
    put_array(items, at, array);
    effect->placed = 1;
  }
}

}  // namespace

void class_check_lists(VarListState* lists) {
  for (const VarListNode* node = lists->first_node; node; node = node->next) {
    bool changed = false;
    count_entries(lists, node, &changed);
  }
}

int32_t class_rewrite_lists(VarListState* lists) {
  for (VarListNode* node = lists->first_node; node; node = node->next) {
    bool changed = false;
    int64_t count = count_entries(lists, node, &changed);
    if (!changed) continue;
    if (count > INT32_MAX) return -1;
    auto* items = static_cast<int32_t*>(class_alloc(lists, count > 0 ? count : 1, sizeof(int32_t)));
    if (!items) return -1;
    int64_t at = 0;
    for (int32_t i = 0; i < node->item_count; ++i) {
      put_crossings(lists, node, i, items, &at);
      const ClassVarRecord* k = class_record_by_number(lists, node->items[i]);
      if (k) put_array(items, &at, lists->levels[k->class_index].columns);
      else items[at++] = node->items[i];
    }
    put_crossings(lists, node, -1, items, &at);
    // The old block stays with the procedure allocator until the step ends.
    node->items = items;
    node->item_count = static_cast<int32_t>(at);
    node->item_capacity = static_cast<int32_t>(at);
  }
  return 0;
}
