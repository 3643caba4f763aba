// Parse and set-up of a step: the statements are parsed into records, CLASS
// effects expanded, the options record and the run state made, the
// procedure statement's options and the input data set's variables read,
// the procedure title set, and the models set up. A failure is left in
// ProcContext.status or ends the step.
#include "abi/host_types.h"
#include "abi/parse_records.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "host/host_messages.h"
#include "host/host_vectors.h"
#include "host/rt_log_text.h"
#include "host/step_codes.h"
#include "msg_names.h"
#include "proc/class/class_expand.h"
#include "proc/grammar_descriptor.h"
#include "proc/proc_main.h"
#include "proc/proc_run_parser.h"
#include "proc/restrict/restrict_state.h"
#include "proc/setup/setup_models.h"
#include "proc/stmt/stmt_state.h"
#include "gram_symbols.h"

namespace {

// Switch bits and option slots of the procedure statement.
using gram_proc::kBitCovout;
using gram_proc::kBitDebug;
using gram_proc::kSlotBy;
using gram_proc::kSlotOutest;
using gram_proc::kSlotData;

// host_var_info's status for a variable number without a variable, after
// the mask.
constexpr uint32_t kVarInfoMask = 0x803FFFFFu;
constexpr uint32_t kVarInfoNoVariable = 0x1F874u;

// Byte of the listing settings that the set-up turns on.
constexpr int kListSettingsByte = 184;

void send_sync(ProcContext* ctx) { rt_send_message(ctx->manager, nullptr, hostm_mgr_sync, 0, nullptr); }

// Ends the step with the parse error count; a parse that left no tree and
// no error ends it with 1012, since there is no procedure statement to read.
void check_parse(const ProcTaskRecord* task) {
  if (task->root && task->parse_errors == 0) return;
  host_step_end(task->parse_errors, 0);
  rt_log_error(msg::parser_left_nothing);
  host_step_end(kStepInconsistent, 0);
}

// Counts the input variables that exist and measures their names.
void read_input_variables(RunState* run) {
  int32_t prepared = 0;
  host_ds_prepare(run->data, &prepared);
  // Without the variable count every later look-up would run blind.
  if (const int32_t rc = xoinfo(run->data, kXoVariables, &run->var_count); rc != 0) {
    host_status_print(nullptr, rc);
    host_step_end(kStepServiceFailed, 0);
    return;
  }
  run->name_width = 12;
  run->usable_var_count = 0;
  for (int32_t i = 1; i <= run->var_count; ++i) {
    HostVarDesc desc{};
    uint32_t rc = static_cast<uint32_t>(host_var_info(run->data, i, &desc));
    if ((rc & kVarInfoMask) == kVarInfoNoVariable) continue;
    ++run->usable_var_count;
    if (desc.name_length > run->name_width) run->name_width = desc.name_length;
  }
}

void set_title(ProcContext* ctx) {
  HostAttr items[4] = {host_attr_int(hosta_title_line, 1), host_attr_flag(hosta_title_flag, 1),
                       host_attr_int(hosta_create_flag, -1), host_attr_string(hosta_text, host_str_from_msg(msg::label_procedure))};
  rt_send_message(ctx->manager, nullptr, hostm_title_set, 4, items);
}

}  // namespace

void proc_parse_and_setup(ProcContext* ctx) {
  HostListSettings* settings = host_list_settings(nullptr, nullptr);
  send_sync(ctx);
  ProcTaskRecord* task = proc_task_record();
  task->action_callback = &proc_parse_action;
  HostAllocator* allocator = host_env->proc_allocator;
  ctx->restrict = proc_restrict_state_create(allocator, nullptr);
  ctx->stmt_state = proc_stmt_state_create(allocator, 6);

  proc_run_parser(proc_grammar_descriptor(), nullptr);
  proc_restrict_dump(ctx->restrict);
  // The lists as the set-up will see them: after CLASS expansion when a
  // CLASS statement rewrites them, else (also after a failed parse) as
  // parsed.
  VarListState* lists = proc_stmt_var_lists(ctx->stmt_state);
  bool expands = lists && lists->class_seen && task->root && task->parse_errors == 0;
  if (!expands) proc_dump_varlists(ctx->stmt_state);
  check_parse(task);

  proc_class_expand(lists);
  if (expands) proc_dump_varlists(ctx->stmt_state);
  proc_stmt_cursor(nullptr, nullptr, ctx->stmt_state, -1);

  ctx->mopts = static_cast<ModelOptions*>(proc_alloc_or_end(allocator, sizeof(ModelOptions), kHostAllocZeroed));
  ctx->run = static_cast<RunState*>(proc_alloc_or_end(allocator, sizeof(RunState), kHostAllocZeroed));
  RunState* run = ctx->run;

  const StmtRecord* proc = task->root;
  ctx->mopts->debug = stmt_bit(proc, kBitDebug) ? 1 : 0;
  ctx->mopts->covout = stmt_bit(proc, kBitCovout) ? 1 : 0;
  run->data = static_cast<HostDataSet*>(proc->slots[kSlotData].value.handle);
  read_input_variables(run);

  const OptionSlot& outest = proc->slots[kSlotOutest];
  run->outest = outest.given ? static_cast<HostDataSet*>(outest.value.handle) : nullptr;
  if (!run->outest) ctx->mopts->covout = 0;
  const OptionSlot& by = proc->slots[kSlotBy];
  run->by_var_count = by.given ? by.value.count : 0;

  send_sync(ctx);
  set_title(ctx);
  settings->bytes[kListSettingsByte] = 1;
  ctx->model_pool = nullptr;
  proc_setup_models(ctx);
}
