// The variables CLASS expansion reads: the CLASS variables in CLASS order,
// then every other variable named in a crossing, each once, with a read
// list over the input that moves their values into the records.
#include <cstring>

#include "host/host_vectors.h"
#include "host/step_codes.h"
#include "msg_names.h"
#include "proc/class/class_expand.h"
#include "host/rt_text.h"
#include "proc/class/class_internal.h"
#include "proc/stmt/stmt_records.h"

namespace {

bool is_class_name(const VarListState* lists, const char* name, int32_t length) {
  const NameList& names = lists->class_names;
  for (int32_t i = 0; i < names.count; ++i)
    if (rt_compare_names(names.names[i], names.lengths[i], name, length, 0) == 0) return true;
  return false;
}

// Keeps NAME as the next record unless it is there already or begins with
// a period.
void collect(VarListState* lists, const char* name, int32_t length) {
  if (length <= 0 || name[0] == '.') return;
  if (length > kClassNameWidth) length = kClassNameWidth;
  for (int32_t r = 0; r < lists->class_var_count; ++r) {
    const ClassVarRecord& k = lists->class_vars[r];
    if (rt_compare_names(k.name.chars, static_cast<int32_t>(k.name.length), name, length, 0) == 0) return;
  }
  ClassVarRecord* record = &lists->class_vars[lists->class_var_count++];
  record->name.capacity = kClassNameWidth;
  record->name.chars = record->name_chars;
  std::memset(record->name_chars, ' ', sizeof record->name_chars);
  std::memcpy(record->name_chars, name, static_cast<size_t>(length));
  record->name.length = length;
  record->class_index = -1;
  record->level_index = -1;
}

void end_missing_variable(const VarListState* lists, const ClassVarRecord* record, bool is_class) {
  auto length = static_cast<int32_t>(record->name.length);
  const char* name = record->name.chars;
  if (is_class) host_msg_issue(msg::class_not_in_data, length, name);
  else host_msg_issue(msg::var_not_in_data, length, name, lists->proc_name_length, static_cast<const char*>(lists->proc_name));
  host_step_end(kStepStatementError, 0);
}

}  // namespace

int32_t proc_class_resolve_vars(VarListState* lists, HostVarList** list) {
  int64_t names = lists->class_names.count;
  for (const VarListNode* node = lists->first_node; node; node = node->next)
    for (int32_t e = 0; e < node->effect_count; ++e) names += node->effects[e].names.count;
  lists->class_vars = static_cast<ClassVarRecord*>(class_alloc(lists, names > 0 ? names : 1, sizeof(ClassVarRecord)));
  if (!lists->class_vars) return -1;
  lists->class_var_count = 0;
  for (int32_t i = 0; i < lists->class_names.count; ++i)
    collect(lists, lists->class_names.names[i], lists->class_names.lengths[i]);
  for (const VarListNode* node = lists->first_node; node; node = node->next)
    for (int32_t e = 0; e < node->effect_count; ++e) {
      const NameList& crossed = node->effects[e].names;
      for (int32_t i = 0; i < crossed.count; ++i) collect(lists, crossed.names[i], crossed.lengths[i]);
    }

  HostDataSet* input = lists->input;
  if (host_ds_readlist_new(input, lists->class_var_count, list) != 0 || !*list) {
    class_end_refused(lists, "a read list");
    return -1;
  }
  int32_t class_index = 0;
  for (int32_t r = 0; r < lists->class_var_count; ++r) {
    ClassVarRecord* record = &lists->class_vars[r];
    int32_t number = 0;
    HostVarDesc desc{};
    bool is_class = is_class_name(lists, record->name.chars, static_cast<int32_t>(record->name.length));
    if (host_ds_var_lookup(input, record->name.chars, static_cast<int32_t>(record->name.length), &number, 0) != 0 ||
        number <= 0 || host_var_info(input, number, &desc) != 0) {
      // The parse found every name in the data set it read; one the input
      // no longer holds (a data set converted since) would make its
      // effects silently wrong, so the step ends.
      end_missing_variable(lists, record, is_class);
      return -2;
    }
    record->number = number;
    record->is_class = is_class ? 1 : 0;
    if (record->is_class) record->class_index = class_index++;
    if (desc.type == kVarNumeric) {
      record->kind = kClassKindNumeric;
      host_ds_readlist_add(*list, number, 0, &record->value, 8, kReadNumericFixed, 0, 0);
    } else {
      record->kind = kClassKindChar;
      record->char_length = desc.length > 0 ? desc.length : 1;
      record->chars = static_cast<char*>(class_alloc(lists, record->char_length, 1));
      if (!record->chars) return -1;
      std::memset(record->chars, ' ', static_cast<size_t>(record->char_length));
      host_ds_readlist_add(*list, number, 0, record->chars, record->char_length, kReadCharClass, 0, 0);
    }
  }
  return 0;
}
