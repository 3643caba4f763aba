// CLASS expansion, the driver: opens the output (OUT= or WORK._CLSS_),
// resolves the variables, collects the levels and builds the columns,
// checks the lists, writes every observation of the input with its design
// columns, rewrites the lists and installs the new data set as the input.
#include <climits>
#include <cstring>

#include "abi/parse_records.h"
#include "core/proc_context.h"
#include "host/host_vectors.h"
#include "host/rt_dsio.h"
#include "host/step_codes.h"
#include "msg_names.h"
#include "proc/class/class_expand.h"
#include "proc/class/class_internal.h"
#include "proc/class/class_lists.h"
#include "proc/proc_copy_var_defs.h"
#include "proc/proc_member_data_set.h"
#include "proc/stmt/stmt_records.h"
#include "gram_symbols.h"

namespace {

constexpr int32_t kMaxColumnName = 32;
using gram_proc::kSlotBy;
// Output-definition code of the expansion data set.
constexpr int32_t kOutDefCode = 33;

void end_step(int32_t code) { host_step_end(code, 0); }

bool any_crossing(const VarListState* lists) {
  for (const VarListNode* node = lists->first_node; node; node = node->next)
    if (node->effect_count > 0) return true;
  return false;
}

// The default member WORK._CLSS_ when OUT= gave no data set. An OUT= file
// path leaves no member to reopen the written data set by, so it is
// refused before anything is written.
void open_default_output(VarListState* lists) {
  if (lists->class_output && lists->class_member_length <= 0) proc_refuse_path_output(lists->class_output, "CLASS");
  if (lists->class_output) return;
  std::memcpy(lists->class_library, "WORK    ", 8);
  std::memset(lists->class_member, ' ', sizeof lists->class_member);
  std::memcpy(lists->class_member, "_CLSS_", 6);
  lists->class_member_length = 6;
  HostDataSet* out = nullptr;
  if (proc_member_open(lists->class_library, lists->class_member, 6, kDsOpenCreate, &out) != 0) {
    host_msg_issue(msg::output_ds_bad_name, 6, "_CLSS_");
    end_step(kStepStatementError);
  }
  if (!out) end_step(kStepStatementError);
  lists->class_output = out;
  lists->class_output_opened = 1;
  lists->class_member_made = 1;
}

void refuse_definition(const VarListState* lists) {
  host_msg_issue(msg::class_ds_failed, lists->class_member_length, static_cast<const char*>(lists->class_member));
  end_step(kStepStatementError);
}

// An input without observations has nothing to expand.
int64_t observation_count(VarListState* lists) {
  int64_t observations = 0;
  if (xoinfo(lists->input, kXoObservations, &observations) != 0) class_end_refused(lists, "the observation count");
  if (observations != 0) return observations;
  XoinfoName name{};
  if (xoinfo(lists->input, kXoName, &name) != 0) name.length = 0;
  int32_t length = name.length < 0 ? 0 : name.length > 41 ? 41 : name.length;
  host_msg_issue(msg::class_no_observations, length, static_cast<const char*>(name.text), lists->proc_name_length,
                 static_cast<const char*>(lists->proc_name));
  end_step(kStepDataError);
  return 0;
}

// Names with '-' turned into '_' and the output numbers V+1, V+2, ...:
// main-effect arrays first, then crossed-effect arrays.
int32_t number_columns(DesignColumn* chain, int32_t next) {
  for (DesignColumn* array = chain; array; array = array->next_array)
    for (int32_t c = 0; c < array->array_count; ++c) {
      DesignColumn* col = &array[c];
      for (int64_t i = 0; i < col->name.length; ++i)
        if (col->name.chars[i] == '-') col->name.chars[i] = '_';
      col->var_number = next++;
    }
  return next;
}

// The length of a column's name with every piece kept: its label less
// the " = " before each level and the " * " between factors.
int64_t full_name_length(const DesignColumn& col) {
  int64_t separators = 3 * static_cast<int64_t>(col.factor_count - 1);
  for (int32_t f = 0; f < col.factor_count; ++f)
    if (col.level_numbers[f] >= 0) separators += 3;
  return col.label.length - separators;
}

void define_columns(VarListState* lists, HostOutDef* def, DesignColumn* chain) {
  for (DesignColumn* array = chain; array; array = array->next_array)
    for (int32_t c = 0; c < array->array_count; ++c) {
      DesignColumn* col = &array[c];
      HostVarDef vd;
      host_ds_vardef_init(&vd);
      std::memcpy(vd.name, col->name.chars, static_cast<size_t>(col->name.length));
      vd.name_length = static_cast<int16_t>(col->name.length);
      vd.type = kVarNumeric;
      vd.length = 8;
      vd.label = col->label.chars;
      vd.label_length = col->label.length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(col->label.length);
      if (host_ds_outdef_add(def, &vd, 0, &col->value, 8, 0, nullptr) != 0) {
        // A column name joins the variable names with their levels; a piece
        // that does not fit is left out, so two columns can end with one
        // name. Say which level made the name too long, from the label.
        const int64_t full = full_name_length(*col);
        if (full > kMaxColumnName) {
          host_msg_issue(msg::class_column_too_long, static_cast<int32_t>(col->label.length), static_cast<const char*>(col->label.chars),
                         static_cast<int32_t>(full), kMaxColumnName);
          end_step(kStepStatementError);
        }
        host_msg_issue(msg::class_column_refused, static_cast<int32_t>(col->name.length), static_cast<const char*>(col->name.chars),
                       lists->class_member_length, static_cast<const char*>(lists->class_member));
        end_step(kStepStatementError);
      }
    }
}

void compute_columns(DesignColumn* chain) {
  for (DesignColumn* array = chain; array; array = array->next_array)
    for (int32_t c = 0; c < array->array_count; ++c) proc_class_design_value(&array[c]);
}

// Every observation of every BY group, with its design columns.
void write_pass(VarListState* lists, HostRecordIo* io, HostVarList* list, HostOutDef* def) {
  HostDataSet* input = lists->input;
  host_ds_pass_start(input, kPassRestart);
  while (host_ds_next_group(input)) {
    while (rt_ds_read_obs(io, list, nullptr)) {
      proc_class_observation_levels(lists);
      compute_columns(lists->main_columns);
      compute_columns(lists->cross_columns);
      rt_ds_write_obs(input, def, lists->class_output);
    }
  }
}

// Closes the written data set, reopens it for reading and installs it as
// the procedure's input.
void install(VarListState* lists) {
  HostDataSet* old_input = lists->input;
  if (host_ds_close(lists->class_output, 0) != 0) refuse_definition(lists);
  HostDataSet* reopened = nullptr;
  if (proc_member_open(lists->class_library, lists->class_member, lists->class_member_length, kDsOpenRead,
                       &reopened) != 0) {
    host_msg_issue(msg::output_ds_bad_name, lists->class_member_length, static_cast<const char*>(lists->class_member));
    end_step(kStepStatementError);
  }
  if (!reopened) end_step(kStepStatementError);
  int32_t prepared = 0;
  host_ds_prepare(reopened, &prepared);

  ProcTaskRecord* task = proc_task_record();
  StmtRecord* proc = task->root;
  if (proc && proc->slot_count > kSlotBy && proc->slots[kSlotBy].given && proc->slots[kSlotBy].value.count > 0)
    host_ds_carry_attrs(old_input, reopened, proc->slots);
  lists->class_output = reopened;
  lists->input = nullptr;
  proc_install_input(reopened, lists->data_set_slot);
}

}  // namespace

void proc_class_expand(VarListState* lists) {
  if (!lists) return;
  if (!lists->class_seen) {
    if (!any_crossing(lists)) return;
    host_msg_issue(msg::crossing_needs_class);
    end_step(kStepStatementError);
    return;
  }
  ProcTaskRecord* task = proc_task_record();
  lists->input = static_cast<HostDataSet*>(task->input_handles[0]);
  if (!lists->input) end_step(kStepStatementError);
  open_default_output(lists);
  int64_t observations = observation_count(lists);

  int32_t var_count = 0;
  if (xoinfo(lists->input, kXoVariables, &var_count) != 0 || var_count < 0)
    class_end_refused(lists, "the variable count");
  lists->input_var_count = var_count;
  int32_t prepared = 0;
  host_ds_prepare(lists->input, &prepared);

  HostVarList* list = nullptr;
  HostRecordIo io;
  std::memset(&io, 0, sizeof io);
  io.data_set = lists->input;
  io.operation = kIoReadNext;
  io.flags = kIoCountObservations;
  if (proc_class_resolve_vars(lists, &list) != 0 || proc_class_collect_levels(list, &io, observations, lists) != 0 ||
      proc_class_effect_columns(lists) != 0)
    end_step(kStepStatementError);
  class_check_lists(lists);

  int32_t next = number_columns(lists->main_columns, var_count + 1);
  number_columns(lists->cross_columns, next);
  HostOutDef* def = nullptr;
  if (host_ds_outdef_new(lists->class_output, var_count + lists->design_column_count, kOutDefCode, &def) != 0 || !def)
    refuse_definition(lists);
  if (proc_copy_var_defs(def, lists->input, nullptr, var_count, nullptr) != 0) refuse_definition(lists);
  host_ds_ready(lists->input);
  define_columns(lists, def, lists->main_columns);
  define_columns(lists, def, lists->cross_columns);
  if (host_ds_outdef_end(def) != 0) refuse_definition(lists);

  write_pass(lists, &io, list, def);
  host_ds_outdef_free(def);
  host_ds_readlist_free(list);
  if (class_rewrite_lists(lists) != 0) end_step(kStepStatementError);
  install(lists);
}
